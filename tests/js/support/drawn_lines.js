// Every line of text in the panel's main part as the browser drew it: the characters of the text
// nodes (those of drop-downs left out), cut where a line starts, each line trimmed, empty ones
// dropped. A function expression, evaluated in the page by the Chromium tests and by the tests of
// the program's own web view.
() => {
  const out = [];
  const walker = document.createTreeWalker(document.querySelector('main'), NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  let line = '';
  let last = null;
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (node.parentElement.closest('select')) continue;
    for (let i = 0; i < node.data.length; i++) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const box = range.getClientRects()[0];
      if (box === undefined) continue;
      // A new line starts to the left of the last character, and lower.
      if (last !== null && box.left < last.left - 0.5 && box.top > last.top) {
        out.push(line);
        line = '';
      }
      last = box;
      line += node.data[i];
    }
  }
  out.push(line);
  return out.map((l) => l.trim()).filter((l) => l !== '');
}
