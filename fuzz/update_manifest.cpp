// Update manifests: fw::parse_manifest, the reading step of fw::Updater::check, on any bytes,
// for a few running versions and two machines.
//
// - A release that is returned is strictly newer than the running version by precedence (build
//   metadata takes no part), its version is canonical SemVer text (it parses and prints back to
//   itself, no leading 'v'), it carries the running version as given, a non-empty package
//   address, and, when the manifest has "platforms", the key it was chosen by is one this
//   machine looks up.
// - The outcome depends on the running version only through the comparison: a release found
//   for one running version is found, the same, for every older one; nothing newer for one
//   running version stays nothing newer for every newer one; an error for a release newer than
//   the running version is the same error for every older one.
#include "base/semver.hpp"
#include "check.hpp"
#include "framework/plugins/updater/updater.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fw::SemVer;
using fw::UpdateRecord;
using fw::UpdateTarget;

// Oldest first.
constexpr std::array<std::string_view, 4> current_versions = {"0.0.0", "1.2.3-rc.1", "1.2.3",
                                                              "1.2.3+build.7"};

const SemVer& current(std::size_t i) {
    static const auto parsed = [] {
        std::vector<SemVer> out;
        for (const auto text : current_versions)
            out.push_back(*SemVer::parse(text));
        return out;
    }();
    return parsed[i];
}

bool same_release(const UpdateRecord& a, const UpdateRecord& b) {
    return a.version == b.version && a.notes == b.notes && a.pub_date == b.pub_date &&
           a.download_url == b.download_url && a.signature == b.signature && a.target == b.target;
}

void check_record(const UpdateRecord& r, std::size_t i, const UpdateTarget& target) {
    const auto version = SemVer::parse(r.version);
    CT_FUZZ_CHECK(version.ok());
    CT_FUZZ_CHECK(version->to_string() == r.version);
    CT_FUZZ_CHECK(fw::precedence(*version, current(i)) > 0);
    CT_FUZZ_CHECK(r.current_version == current_versions[i]);
    CT_FUZZ_CHECK(!r.download_url.empty());
    if (!r.target.empty()) {
        const auto keys = target.platform_keys();
        CT_FUZZ_CHECK(std::find(keys.begin(), keys.end(), r.target) != keys.end());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const UpdateTarget& target :
         {UpdateTarget{"linux", "x86_64", "folder"}, UpdateTarget{"darwin", "aarch64", "app"}}) {
        std::vector<fw::Result<std::optional<UpdateRecord>>> outcomes;
        for (std::size_t i = 0; i < current_versions.size(); ++i) {
            outcomes.push_back(fw::parse_manifest(text, current(i), target));
            const auto& got = outcomes.back();
            if (!got)
                CT_FUZZ_CHECK(!got.error().empty());
            else if (*got)
                check_record(**got, i, target);
        }
        for (std::size_t newer = 1; newer < outcomes.size(); ++newer) {
            for (std::size_t older = 0; older < newer; ++older) {
                const auto& n = outcomes[newer];
                const auto& o = outcomes[older];
                if (n && *n)
                    CT_FUZZ_CHECK(o && *o && same_release(**o, **n));
                if (o && !*o)
                    CT_FUZZ_CHECK(n && !*n);
                if (!n)
                    CT_FUZZ_CHECK(!o && o.error() == n.error());
            }
        }
    }
    return 0;
}
