// Reads a settings record from a JSON text file and writes its compact and pretty forms to two
// files, for settings_json.sh to compare with what Python's json module writes.
#include "lib/settings.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: ct_settings_json INPUT COMPACT_OUT PRETTY_OUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const auto settings = ct::Settings::from_text(text);
    if (!settings) {
        std::cerr << argv[1] << ": " << settings.error() << '\n';
        return 1;
    }
    std::ofstream(argv[2], std::ios::binary) << settings->to_compact_json();
    std::ofstream(argv[3], std::ios::binary) << settings->to_pretty_json();
    return 0;
}
