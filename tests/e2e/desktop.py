"""The private desktop (desktop.sh) as the end-to-end tests, the fault figures and the benchmark
use it:

  waiting     pump, wait_until: wait for what a program does; LIMIT, the outer limit of a wait,
              only catches a program that truly hangs
  processes   stop (terminate, wait, kill; with tree, what the process started too),
              process_tree, snapshot and still_there (processes told from later ones of their
              pid), defunct
  a person    person (fresh home and XDG folders), settings_file, read_settings, write_settings
  the program Program: started from its bundle folder with a person's folders
  windows     found by the role the program gives each of its windows (its label: "tavrin",
              "panel"): windows, window, shown, geometry, identity, states,
              takes_clicks, active_window
  input       focus, key, click, move, resize, minimize, close (as a title bar's close button)
  the screen  screenshot, pixel (the live screen), Image (a saved screenshot), drawn
  pages       Page: the controls of a window's page, reached by name through the accessibility
              tree (desktop.sh --a11y) and the keyboard
  around it   Game (another program's window under the program's), NotificationWatch

As a script it makes one press on a page, or saves the screen as a PNG file (what the run
command shows of a private desktop, with no image tools installed):

    desktop.py press ROLE ELEMENT_ID [KEY...]
    desktop.py save-screen FILE
"""

import sys

from desktop_around import *  # noqa: F401,F403
from desktop_input import *  # noqa: F401,F403
from desktop_pages import *  # noqa: F401,F403
from desktop_person import *  # noqa: F401,F403
from desktop_processes import *  # noqa: F401,F403
from desktop_program import *  # noqa: F401,F403
from desktop_screen import *  # noqa: F401,F403
from desktop_waiting import *  # noqa: F401,F403
from desktop_windows import *  # noqa: F401,F403
# Inner helpers that other harnesses reach as well.
from desktop_waiting import _glib  # noqa: F401
from desktop_windows import _client, _x  # noqa: F401
from desktop_pages import Page
from desktop_screen import save_screen


def main(argv):
    if len(argv) >= 3 and argv[0] == "press":
        Page(argv[1]).press(argv[2], *argv[3:])
        return 0
    if len(argv) == 2 and argv[0] == "save-screen":
        save_screen(argv[1])
        return 0
    print(__doc__.rsplit("\n\n", 1)[-1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
