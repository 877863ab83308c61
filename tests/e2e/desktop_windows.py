"""Windows on the X server, found by the role the program gives each of its windows (its label:
"tavrin", "panel"): windows, window, shown, geometry, identity, states, takes_clicks,
active_window."""

from desktop_waiting import LIMIT, wait_until


_xdisplay = None


def _x():
    global _xdisplay
    if _xdisplay is None:
        from Xlib import display

        _xdisplay = display.Display()
    return _xdisplay


def _atom(name):
    return _x().intern_atom(name)


def _property(win, name, kind):
    from Xlib import X

    prop = win.get_full_property(_atom(name), X.AnyPropertyType if kind is None else kind)
    return prop.value if prop is not None else None


def _client(win):
    """Role and process of a window that a program made: (role or None, pid or None)."""
    from Xlib import Xatom

    role = _property(win, "WM_WINDOW_ROLE", Xatom.STRING)
    pid = _property(win, "_NET_WM_PID", Xatom.CARDINAL)
    role = role.decode() if isinstance(role, bytes) else role
    return role, (int(pid[0]) if pid is not None and len(pid) else None)


def _all_clients():
    """Every top-level window of a program on the screen, with its role and process: the
    children of the root window and, under a window manager, the clients in its frames."""
    from Xlib import error

    found = []

    def walk(win, depth):
        try:
            role, pid = _client(win)
            if role is not None or pid is not None:
                found.append((win, role, pid))
                return
            if depth < 3:
                for child in win.query_tree().children:
                    walk(child, depth + 1)
        except error.XError:
            pass  # gone while we looked

    for child in _x().screen().root.query_tree().children:
        walk(child, 0)
    return found


def geometry(wid):
    """Where a window is on the screen, its size, depth and whether it is shown (viewable)."""
    from Xlib import X

    d = _x()
    win = d.create_resource_object("window", int(wid))
    g = win.get_geometry()
    at = d.screen().root.translate_coords(win, 0, 0)
    return {"x": at.x, "y": at.y, "width": g.width, "height": g.height, "depth": g.depth,
            "mapped": win.get_attributes().map_state == X.IsViewable}


def windows(role=None, pid=None, mapped=True):
    """The ids of the top-level windows with this role (any when None) of this process (any when
    None); with mapped True only those shown, with False only those not shown, with None all."""
    from Xlib import error

    out = []
    for win, win_role, win_pid in _all_clients():
        if role is not None and win_role != role:
            continue
        if pid is not None and win_pid != pid:
            continue
        try:
            if mapped is not None and geometry(win.id)["mapped"] != mapped:
                continue
        except error.XError:
            continue
        out.append(win.id)
    return out


def window(role, pid=None, timeout=LIMIT, mapped=True):
    """Waits for the window of this role (of this process) and returns its id."""
    what = f"the {role} window" + (" shown" if mapped else "")
    return wait_until(lambda: next(iter(windows(role, pid, mapped or None)), None), timeout,
                      what=what)


def shown(role, pid=None):
    return bool(windows(role, pid, True))


def role_of(wid):
    return _client(_x().create_resource_object("window", int(wid)))[0]


def identity(wid):
    """How the desktop groups and pictures a window: its WM_CLASS (instance, class) and the
    sizes (width, height) of the images in its _NET_WM_ICON."""
    from Xlib import Xatom

    win = _x().create_resource_object("window", int(wid))
    values = list(_property(win, "_NET_WM_ICON", Xatom.CARDINAL) or [])
    sizes = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        sizes.append((width, height))
        values = values[2 + width * height:]
    return win.get_wm_class(), sizes


def states(wid):
    """The window's _NET_WM_STATE, as atom names."""
    from Xlib import Xatom

    value = _property(_x().create_resource_object("window", int(wid)), "_NET_WM_STATE",
                      Xatom.ATOM)
    return [_x().get_atom_name(a) for a in (value if value is not None else [])]


def takes_clicks(wid):
    """Whether a click on the window reaches it, as its input shape says, and that of the window
    manager's frame around it: True when both take the pointer, False when neither does (the
    window lets clicks through), None in between."""
    from Xlib.ext import shape

    d = _x()
    win = d.create_resource_object("window", int(wid))
    parent = win.query_tree().parent
    shapes = [win] + ([parent] if parent.id != d.screen().root.id else [])
    taken = {bool(w.shape_get_rectangles(shape.SK.Input).rectangles) for w in shapes}
    return taken.pop() if len(taken) == 1 else None


def active_window():
    """The window that the window manager says has the focus, or None."""
    from Xlib import Xatom

    value = _property(_x().screen().root, "_NET_ACTIVE_WINDOW", Xatom.WINDOW)
    return int(value[0]) if value is not None and len(value) and value[0] else None
