#!/usr/bin/python3
# Reads the running client as a screen reader does, over the AT-SPI bus: prints the name of
# every list item or table cell and the text of every text field of the application with the
# given process id, one "role<TAB>name-or-text" line each; each check box as
# "check<TAB>name<TAB>checked" or "unchecked"; each frame as "frame<TAB>name<TAB>active"
# or "inactive", each object that holds the keyboard focus as "focused<TAB>role<TAB>name", and
# each shown object with an action as "control<TAB>role<TAB>name<TAB>actions" (comma-separated).
import sys

import pyatspi


def walk(acc, depth=0):
    if acc is None or depth > 80:
        return
    try:
        role = acc.getRoleName()
        name = acc.name or ""
    except Exception:
        return
    try:
        states = acc.getState()
        if role == "frame":
            active = "active" if states.contains(pyatspi.STATE_ACTIVE) else "inactive"
            print("frame\t" + name + "\t" + active, flush=True)
        if states.contains(pyatspi.STATE_FOCUSED):
            print("focused\t" + role + "\t" + name, flush=True)
        if role == "check box":
            checked = "checked" if states.contains(pyatspi.STATE_CHECKED) else "unchecked"
            print("check\t" + name + "\t" + checked, flush=True)
    except Exception:
        pass
    try:
        action = acc.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
        if actions and acc.getState().contains(pyatspi.STATE_SHOWING):
            print("control\t" + role + "\t" + name.replace("\n", " ") + "\t" + ",".join(actions), flush=True)
    except NotImplementedError:
        pass
    except Exception:
        pass
    if role in ("list item", "table cell"):
        print("item\t" + name.replace("\n", " "), flush=True)
    if role in ("text", "entry", "paragraph"):
        try:
            text = acc.queryText()
            print("text\t" + name + "\t" + text.getText(0, -1).replace("\n", " "), flush=True)
        except NotImplementedError:
            pass
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(min(count, 400)):
        try:
            walk(acc.getChildAtIndex(i), depth + 1)
        except Exception:
            pass


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                print("app\t" + (app.name or ""), flush=True)
                walk(app)
        except Exception:
            continue


main()
