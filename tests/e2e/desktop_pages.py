"""Pages: the controls of a window's page, reached by name through the accessibility tree
(desktop.sh --a11y) and the keyboard."""

from desktop_input import focus, key, x
from desktop_waiting import LIMIT, _glib, wait_until
from desktop_windows import _client, _x, states, window


def _atspi():
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    # A loaded machine answers late; the limit only catches a page that hangs.
    Atspi.set_timeout(int(LIMIT * 1000), int(LIMIT * 1000))
    return Atspi


class Page:
    """The web page in one of a program's windows, as the accessibility tree shows it (the
    desktop runs the accessibility bus: desktop.sh --a11y). WebKitGTK shows each element with
    its id, so a control is named by its element id (the panel's are "control-<name>": ids
    formats the name into the id).

    A control is reached as a person reaches it with the keyboard: the window is activated,
    then Tab is pressed until the accessibility tree says that the control has the focus; the
    page's own focus order decides the way, and no count of Tabs is written anywhere."""

    def __init__(self, role, pid=None, ids="{}"):
        self.role = role
        self.pid = pid
        self.ids = ids
        self.atspi = _atspi()
        self.GLib = _glib()

    def _app(self):
        if self.pid is None:
            wid = window(self.role)
            self.pid = _client(_x().create_resource_object("window", wid))[1]
        desktop = self.atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            try:
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except self.GLib.Error:
                continue  # an application that has just ended
        return None

    def _documents(self):
        """The program's web documents (the page of each of its web views)."""
        Role = self.atspi.Role
        found = []

        def walk(acc, depth):
            if acc.get_role() == Role.DOCUMENT_WEB:
                found.append(acc)
                return
            if depth < 8:
                for i in range(acc.get_child_count()):
                    child = acc.get_child_at_index(i)
                    if child is not None:
                        walk(child, depth + 1)
        app = self._app()
        if app is not None:
            try:
                walk(app, 0)
            except self.GLib.Error:
                return []
        return found

    def _matches(self, states=(), attributes=None, roles=(), documents=None):
        A = self.atspi
        rule = A.MatchRule.new(A.StateSet.new(list(states)), A.CollectionMatchType.ALL,
                               attributes or {}, A.CollectionMatchType.ALL, list(roles),
                               A.CollectionMatchType.ANY, [], A.CollectionMatchType.ALL, False)
        out = []
        for doc in self._documents() if documents is None else documents:
            try:
                out += A.Collection.get_matches(doc, rule, A.CollectionSortOrder.CANONICAL, 0,
                                                True)
            except self.GLib.Error:
                pass  # a page that is being replaced
        return out

    def _element(self, name):
        found = self._matches(attributes={"id": self.ids.format(name)})
        return found[0] if found else None

    def _document_of(self, name):
        """The document that holds the control."""
        for doc in self._documents():
            if self._matches(attributes={"id": self.ids.format(name)}, documents=[doc]):
                return doc
        raise AssertionError(f"the {self.role} page has no control {name}")

    def _has(self, acc, *states):
        try:
            acc.clear_cache()
            state_set = acc.get_state_set()
            return all(state_set.contains(s) for s in states)
        except self.GLib.Error:
            return False

    def control(self, name, timeout=LIMIT):
        """Waits until the page shows the control, enabled, and returns its accessible."""
        wait_until(lambda: self.enabled(name), timeout,
                   what=f"the {self.role} page's control {name}")
        return self._element(name)

    def exists(self, name):
        return self._element(name) is not None

    def enabled(self, name):
        """Whether the page shows the control and it takes input now."""
        S = self.atspi.StateType
        element = self._element(name)
        return element is not None and self._has(element, S.VISIBLE, S.ENABLED)

    def _focused(self, doc):
        """The element of the document that has the keyboard focus, or None."""
        Role = self.atspi.Role
        for acc in self._matches(states=[self.atspi.StateType.FOCUSED], documents=[doc]):
            try:
                if acc.get_role() != Role.DOCUMENT_WEB:
                    return acc
            except self.GLib.Error:
                pass
        return None

    def _describe(self, acc):
        if acc is None:
            return "nothing"
        try:
            return (acc.get_attributes() or {}).get("id") or f"{acc.get_role_name()} " \
                f"{acc.get_name()!r}"
        except self.GLib.Error:
            return "a gone element"

    def focus(self, name):
        """Moves the keyboard focus to the control with Tab, in the page's own order."""
        self.control(name)
        doc = self._document_of(name)
        wid = window(self.role, self.pid)
        focus(wid)
        wanted = self.ids.format(name)
        focusable = len(self._matches(states=[self.atspi.StateType.FOCUSABLE], documents=[doc]))
        passed = []
        for _ in range(2 * focusable + 4):
            now = self._focused(doc)
            if now is not None and self._describe(now) == wanted:
                return
            passed.append(self._describe(now))
            x("xdotool", "key", "Tab")
            wait_until(lambda: self._focused(doc) != now,
                       what=f"the focus to leave {passed[-1]}")
        raise AssertionError(f"Tab never reached {wanted} in the {self.role} page; it went "
                             f"through {passed}")

    def press(self, name, *keys):
        """Moves the focus to the control, then presses the keys on it."""
        self.focus(name)
        if keys:
            key(*keys)

    def shows(self, text):
        """Whether the page shows a paragraph or heading that holds the text."""
        A = self.atspi
        for acc in self._matches(roles=[A.Role.PARAGRAPH, A.Role.HEADING, A.Role.STATIC,
                                        A.Role.SECTION]):
            try:
                if text in A.Text.get_text(acc, 0, -1) and self._has(acc, A.StateType.VISIBLE):
                    return True
            except self.GLib.Error:
                pass
        return False
