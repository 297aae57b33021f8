#!/usr/bin/python3
"""Stand-in for the desktop's tray host on the private session bus.

Owns org.kde.StatusNotifierWatcher, records the items that register and
reads them back as a tray host would. Prints "ready" once the name is owned,
then answers one JSON line per command read from standard input:
  items                  the registered items as [{service, path, pid}]
  label PID              the item's label (its title text) of the process PID
  menu PID               the item's menu rows [{id, label, enabled}] ("---" for separators)
  click PID LABEL        sends "clicked" to the menu row with that label
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""

items = []
bus = [None]


def pid_of(service):
    reply = bus[0].call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", GLib.Variant("(s)", (service,)), None,
                             Gio.DBusCallFlags.NONE, 2000, None)
    return reply.unpack()[0]


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (item,) = params.unpack()
        service, item_path = (sender, item) if item.startswith("/") else (item, "/StatusNotifierItem")
        items.append({"service": service, "path": item_path, "pid": pid_of(service)})
    invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return GLib.Variant("as", [i["service"] + i["path"] for i in items])


def item_of(pid):
    for item in reversed(items):
        if item["pid"] == pid:
            return item
    return None


def prop(item, name):
    reply = bus[0].call_sync(item["service"], item["path"], "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                             Gio.DBusCallFlags.NONE, 2000, None)
    return reply.unpack()[0]


def menu_rows(item):
    reply = bus[0].call_sync(item["service"], prop(item, "Menu"), "com.canonical.dbusmenu", "GetLayout",
                             GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 2000, None)
    _revision, (_id, _props, children) = reply.unpack()
    rows = []
    for child_id, props, _grandchildren in children:
        label = "---" if props.get("type") == "separator" else props.get("label", "")
        rows.append({"id": child_id, "label": label, "enabled": props.get("enabled", True)})
    return rows


def answer(line):
    parts = line.rstrip("\n").split(" ", 2)
    command = parts[0]
    if command == "items":
        return items
    item = item_of(int(parts[1]))
    if item is None:
        return None
    if command == "label":
        return prop(item, "XAyatanaLabel")
    if command == "menu":
        return menu_rows(item)
    if command == "click":
        for row in menu_rows(item):
            if row["label"] == parts[2]:
                bus[0].call_sync(item["service"], prop(item, "Menu"), "com.canonical.dbusmenu", "Event",
                                 GLib.Variant("(isvu)", (row["id"], "clicked", GLib.Variant("i", 0), 0)), None,
                                 Gio.DBusCallFlags.NONE, 2000, None)
                return True
        return False
    return "unknown command"


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    try:
        result = answer(line)
    except GLib.Error as err:
        result = {"error": err.message}
    print(json.dumps(result), flush=True)
    return True


def on_bus(connection, name):
    bus[0] = connection
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_property, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    print("name lost", flush=True)
    sys.exit(1)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.REPLACE,
                 on_bus, on_name, on_lost)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()
