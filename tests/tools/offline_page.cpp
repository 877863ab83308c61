// Writes the page that the Tavrin window shows when its website cannot be reached, in the locale
// given, for the tests that draw it in the web view.
#include "lib/tavrin_window.hpp"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ct_offline_page LOCALE\n";
        return 2;
    }
    std::cout << ct::unreachable_page(argv[1]);
    return 0;
}
