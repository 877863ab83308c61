#!/usr/bin/env bash
# The compact and pretty texts of settings records must be byte for byte what Python's json module
# writes for the same values (members of alertPrefs sorted, opacity a float).
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$CT_BINARY_DIR/tests/ct_settings_json" "$work" <<'PY'
import json, random, subprocess, sys

tool, work = sys.argv[1], sys.argv[2]
FIELDS = [("locale", None), ("alwaysOnTop", True), ("opacity", 1.0),
          ("clickThrough", False), ("notify", True), ("alertPrefs", None)]
NAMES = [name for name, _ in FIELDS]


def sort_objects(v):
    if isinstance(v, dict):
        return {k: sort_objects(v[k]) for k in sorted(v)}
    if isinstance(v, list):
        return [sort_objects(x) for x in v]
    return v


def expected(text):
    v = json.loads(text)
    given = dict(zip(NAMES, v)) if isinstance(v, list) else v
    record = {name: given.get(name, default) for name, default in FIELDS}
    record["opacity"] = float(record["opacity"])
    record["alertPrefs"] = sort_objects(record["alertPrefs"])
    return (json.dumps(record, ensure_ascii=False, separators=(",", ":")),
            json.dumps(record, ensure_ascii=False, indent=2))


cases = [
    "{}",
    "[]",
    '["ja"]',
    '[null,false,0.5,true,false,{"b":1,"a":2}]',
    '{"alertPrefs":{},"opacity":1,"locale":"zh-TW","unknown":[1,{"x":2}]}',
    '{"alertPrefs":[]}',
    '{"alertPrefs":"x"}',
    '{"alertPrefs":{"z":[{"y":1,"x":[]}],"a":{"c":{},"b":null,"a":[[],[{}]]}}}',
    r'{"locale":"\"\\\/\b\f\n\r\t\u0000\u0001\u001f\u007f\u00e9\u4e2d\ud83d\ude00\u2028\ufeff"}',
    '{"alertPrefs":{"k":1,"k":{"n":2},"j":true}}',
    '{"opacity":0.85,"alertPrefs":{"f":[0.1,0.30000000000000004,-2.5,123456.789,1e2,-0.0,'
    '0.0001,1e15],"i":[0,-0,-1,9223372036854775807,-9223372036854775808,'
    '18446744073709551615]}}',
    '{"alertPrefs":{"é":1,"z":2,"Z":3,"中":4,"😀":5,"ｚ":6,"":7,"a\\u0000":8,"a":9}}',
]

rng = random.Random(20240917)
POOL = [chr(c) for c in range(0x20)] + list('"\\/ azAZ09{}[]:,\x7f') + \
    ["é", "中", "😀", "\u2028", "\ufeff", "ｚ"]


def rand_string():
    return "".join(rng.choice(POOL) for _ in range(rng.randint(0, 8)))


def rand_float():
    while True:
        f = rng.uniform(-1, 1) * 10 ** rng.randint(-4, 15)
        if "e" not in repr(f):
            return f


def rand_value(depth):
    kind = rng.randint(0, 7 if depth < 4 else 5)
    if kind == 0:
        return None
    if kind == 1:
        return rng.choice([True, False])
    if kind == 2:
        return rng.randint(-2**63, 2**64 - 1)
    if kind == 3:
        return rand_float()
    if kind in (4, 5):
        return rand_string()
    if kind == 6:
        return [rand_value(depth + 1) for _ in range(rng.randint(0, 4))]
    return {rand_string(): rand_value(depth + 1) for _ in range(rng.randint(0, 4))}


def rand_record():
    values = {
        "locale": rng.choice([None, "ja", "zh-TW", rand_string()]),
        "alwaysOnTop": rng.choice([True, False]),
        "opacity": rng.choice([rand_float(), rng.randint(-5, 5), 0.4, 1.0]),
        "clickThrough": rng.choice([True, False]),
        "notify": rng.choice([True, False]),
        "alertPrefs": rand_value(0) if rng.random() < 0.3 else
        {rand_string(): rand_value(1) for _ in range(rng.randint(0, 6))},
    }
    if rng.random() < 0.2:
        value = [values[name] for name in NAMES[:rng.randint(0, 6)]]
    else:
        names = [name for name in NAMES if rng.random() < 0.8] + ["extra"]
        rng.shuffle(names)
        value = {name: values.get(name, rand_value(1)) for name in names}
    layout = rng.choice([{}, {"indent": 3}, {"separators": (" , ", " : ")}])
    return json.dumps(value, ensure_ascii=rng.choice([True, False]), **layout)


cases += [rand_record() for _ in range(300)]

failures = 0
for number, text in enumerate(cases):
    base = f"{work}/{number}"
    with open(base + ".in", "w", encoding="utf-8") as f:
        f.write(text)
    subprocess.run([tool, base + ".in", base + ".compact", base + ".pretty"], check=True)
    want_compact, want_pretty = expected(text)
    for form, want in (("compact", want_compact), ("pretty", want_pretty)):
        with open(f"{base}.{form}", "rb") as f:
            got = f.read()
        if got != want.encode("utf-8"):
            failures += 1
            print(f"case {number} ({form}) differs\n input: {text!r}\n   ours: {got!r}\n python: "
                  f"{want.encode('utf-8')!r}")
if failures:
    sys.exit(1)
print(f"{len(cases)} records written as Python writes them")
PY
