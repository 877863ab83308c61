// What the shell holds that the panel's files and its test shell hold again, for
// shell_contract.sh to compare: with --locales, the language table (one JSON array); otherwise,
// for each line of standard input (the arguments of a set_settings call), the record the shell
// stores ({"settings": ...}) or the text it refuses the call with ({"error": ...}), a line each.
#include "lib/locales.hpp"
#include "lib/settings.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    using nlohmann::json;
    if (argc == 2 && std::string_view(argv[1]) == "--locales") {
        json table = json::array();
        for (const ct::Locale& locale : ct::locales)
            table.push_back({{"code", std::string(locale.code)},
                             {"tavrinPath", std::string(locale.tavrin_path)},
                             {"sitePath", std::string(locale.site_path)}});
        std::cout << table.dump() << '\n';
        return 0;
    }
    if (argc != 1) {
        std::cerr << "usage: ct_shell_contract [--locales] < SET_SETTINGS_ARGUMENTS\n";
        return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto read = ct::Settings::from_command(json::parse(line));
        const json out = read ? json{{"settings", json::parse(read->sanitized().to_compact_json())}}
                              : json{{"error", read.error()}};
        std::cout << out.dump() << '\n';
    }
    return 0;
}
