// The program's entry point: reads no command-line arguments.
#include "framework/gtk/gtk_backend.hpp"
#include "lib/run.hpp"

int main() {
    ct::run::run(fw::gtk::backend());
}
