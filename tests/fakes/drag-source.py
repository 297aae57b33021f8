#!/usr/bin/python3
"""A small window on the test display that offers files for dragging.

Usage: drag-source.py X Y PATH...  Shows a 160 x 120 window at X, Y whose whole
area is a drag source of text/uri-list with the given paths (what a file
manager offers). Prints "ready" once the window is on screen.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y = int(sys.argv[1]), int(sys.argv[2])
uris = [GLib.filename_to_uri(path, None) for path in sys.argv[3:]]

window = Gtk.Window(title="drag source")
window.set_decorated(False)
window.move(x, y)
window.set_default_size(160, 120)
box = Gtk.EventBox()
box.add(Gtk.Label(label="files"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_get(widget, context, selection, info, time):
    selection.set_uris(uris)


box.connect("drag-data-get", on_get)
window.connect("destroy", Gtk.main_quit)


def on_map(*_):
    GLib.timeout_add(300, lambda: print("ready", flush=True) and False)


window.connect("map-event", on_map)
window.show_all()
Gtk.main()
