#!/usr/bin/python3
"""The window as a screen reader meets it, through AT-SPI: the frame, and every control with its
role, name and description. Run by access_test.sh inside a private D-Bus session under Xvfb."""

import sys
import time

import pyatspi

TITLE = sys.argv[1]
# role, name, description, of the controls a reader can reach
WANTED = [
    ("push button", "O.K", "Opens an icon or executable file and saves its icon as a bitmap"),
    ("push button", "Exit", "Closes Vardello"),
    ("text", "About Vardello", "What Vardello does"),
    ("image", "Icon", "Preview of the icon taken"),
    ("image", "Bmp", "Preview of the bitmap made"),
]


def find_application(seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        for application in pyatspi.Registry.getDesktop(0):
            if application is not None and application.name == "Vardello":
                return application
        time.sleep(0.2)
    return None


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def main():
    application = find_application(30)
    if application is None:
        print("FAIL: no application \"Vardello\" on the accessibility bus")
        return 1
    failures = []
    windows = [w for w in application if w is not None]
    if [(w.getRoleName(), w.name) for w in windows] != [("frame", TITLE)]:
        failures.append(f"top-level windows: {[(w.getRoleName(), w.name) for w in windows]}")
    seen = [(n.getRoleName(), n.name, n.description) for n in walk(application)]
    for wanted in WANTED:
        if wanted not in seen:
            failures.append(f"no {wanted}")
    # Nothing a reader stops at is left without a name: the buttons, text and pictures above are
    # all there is; panels and Qt's inner parts are passed by.
    for role, name, _ in seen:
        if role in ("push button", "image", "text") and not name:
            failures.append(f"a {role} without a name")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        for role, name, description in seen:
            print(f"  {role!r} {name!r} {description!r}")
    return 1 if failures else 0


sys.exit(main())
