#!/usr/bin/python3
# Stand-ins for the desktop services the client talks to on the session bus, for the end-to-end tests.
# Run with Debian's python3 (it has gi). One JSON object per line goes to stdout for every event; commands
# come one JSON object per line on stdin. The process ends when stdin closes or after --max-seconds.
#
#   tray-host            owns org.kde.StatusNotifierWatcher (the tray host of a desktop panel), reads the
#                        registered item's menu over com.canonical.dbusmenu
#       out: {"event": "ready"}, {"event": "registered", "service", "path"},
#            {"event": "layout", "revision", "items": [{"id", "label", "enabled", "toggleType",
#             "toggleState"}, ...]} (at registration, on each layout change and on {"cmd": "layout"})
#       in:  {"cmd": "layout"}, {"cmd": "click", "label": "..."} (clicks the item with that label)
#   notification-server  owns org.freedesktop.Notifications and reads markup in bodies ("body-markup");
#                        with --plain-bodies it shows bodies as plain text (no "body-markup")
#       out: {"event": "ready"}, {"event": "notify", "appName", "summary", "body", "icon", "id"}
import json
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = '''
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>'''

NOTIFICATIONS_XML = '''
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>'''


def emit(event, **fields):
    fields['event'] = event
    sys.stdout.write(json.dumps(fields) + '\n')
    sys.stdout.flush()


class TrayHost:
    NAME = 'org.kde.StatusNotifierWatcher'

    def __init__(self, bus):
        self.bus = bus
        self.items = []
        self.menu = None  # (service, path) of the registered item's dbusmenu
        self.last_items = []
        self.info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

    def start(self, on_ready):
        self.bus.register_object('/StatusNotifierWatcher', self.info, self.on_call, self.on_get, None)
        Gio.bus_own_name_on_connection(self.bus, self.NAME, Gio.BusNameOwnerFlags.NONE,
                                       lambda *_: on_ready(), lambda *_: fail('lost ' + self.NAME))

    def on_get(self, connection, sender, path, interface, prop):
        if prop == 'RegisteredStatusNotifierItems':
            return GLib.Variant('as', self.items)
        if prop == 'IsStatusNotifierHostRegistered':
            return GLib.Variant('b', True)
        if prop == 'ProtocolVersion':
            return GLib.Variant('i', 0)
        return None

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == 'RegisterStatusNotifierHost':
            invocation.return_value(None)
            return
        if method != 'RegisterStatusNotifierItem':
            invocation.return_dbus_error('org.freedesktop.DBus.Error.UnknownMethod', method)
            return
        (given,) = params.unpack()
        service, item_path = (sender, given) if given.startswith('/') else (given, '/StatusNotifierItem')
        invocation.return_value(None)
        self.items.append(service + item_path)
        self.bus.emit_signal(None, '/StatusNotifierWatcher', self.NAME, 'StatusNotifierItemRegistered',
                             GLib.Variant('(s)', (service + item_path,)))
        emit('registered', service=service, path=item_path)
        menu = self.bus.call_sync(service, item_path, 'org.freedesktop.DBus.Properties', 'Get',
                                  GLib.Variant('(ss)', ('org.kde.StatusNotifierItem', 'Menu')),
                                  GLib.VariantType('(v)'), Gio.DBusCallFlags.NONE, 5000, None)
        self.menu = (service, menu.unpack()[0])
        for signal in ('LayoutUpdated', 'ItemsPropertiesUpdated'):
            self.bus.signal_subscribe(service, 'com.canonical.dbusmenu', signal, self.menu[1], None,
                                      Gio.DBusSignalFlags.NONE, lambda *_: self.report_layout(), None)
        self.report_layout()

    def read_layout(self):
        service, path = self.menu
        reply = self.bus.call_sync(service, path, 'com.canonical.dbusmenu', 'GetLayout',
                                   GLib.Variant('(iias)', (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
        revision, (root_id, root_props, children) = reply.unpack()
        items = []
        for child in children:
            item_id, props, _ = child
            if props.get('type') == 'separator':
                items.append({'id': item_id, 'separator': True})
                continue
            items.append({
                'id': item_id,
                'label': props.get('label', ''),
                'enabled': props.get('enabled', True),
                'visible': props.get('visible', True),
                'toggleType': props.get('toggle-type', ''),
                'toggleState': props.get('toggle-state', -1),
            })
        return revision, items

    def report_layout(self):
        if self.menu is None:
            return
        revision, self.last_items = self.read_layout()
        emit('layout', revision=revision, items=self.last_items)

    def command(self, cmd):
        if cmd.get('cmd') == 'layout':
            self.report_layout()
        elif cmd.get('cmd') == 'click':
            _, items = self.read_layout()
            hits = [i for i in items if i.get('label') == cmd['label']]
            if not hits:
                emit('error', message='no menu item ' + cmd['label'], items=items)
                return
            service, path = self.menu
            self.bus.call_sync(service, path, 'com.canonical.dbusmenu', 'Event',
                               GLib.Variant('(isvu)', (hits[0]['id'], 'clicked', GLib.Variant('i', 0), 0)),
                               None, Gio.DBusCallFlags.NONE, 5000, None)
            emit('clicked', label=cmd['label'])


class NotificationServer:
    NAME = 'org.freedesktop.Notifications'

    def __init__(self, bus, plain_bodies):
        self.bus = bus
        self.next_id = 1
        self.capabilities = ['body'] if plain_bodies else ['body', 'body-markup']
        self.info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]

    def start(self, on_ready):
        self.bus.register_object('/org/freedesktop/Notifications', self.info, self.on_call, None, None)
        Gio.bus_own_name_on_connection(self.bus, self.NAME, Gio.BusNameOwnerFlags.NONE,
                                       lambda *_: on_ready(), lambda *_: fail('lost ' + self.NAME))

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == 'GetCapabilities':
            invocation.return_value(GLib.Variant('(as)', (self.capabilities,)))
        elif method == 'GetServerInformation':
            invocation.return_value(GLib.Variant('(ssss)', ('zvk-test-notifications', 'zvk', '1', '1.2')))
        elif method == 'CloseNotification':
            invocation.return_value(None)
        elif method == 'Notify':
            app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            number = self.next_id
            self.next_id += 1
            invocation.return_value(GLib.Variant('(u)', (number,)))
            emit('notify', appName=app_name, summary=summary, body=body, icon=icon, id=number)
        else:
            invocation.return_dbus_error('org.freedesktop.DBus.Error.UnknownMethod', method)

    def command(self, cmd):
        pass


def fail(message):
    emit('error', message=message)
    loop.quit()


def main():
    global loop
    mode = sys.argv[1]
    max_seconds = 120
    if '--max-seconds' in sys.argv:
        max_seconds = int(sys.argv[sys.argv.index('--max-seconds') + 1])
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if mode == 'tray-host':
        service = TrayHost(bus)
    else:
        service = NotificationServer(bus, '--plain-bodies' in sys.argv)

    def on_stdin(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        try:
            service.command(json.loads(line))
        except Exception as e:  # a failed command is reported, the stand-in goes on
            emit('error', message=str(e))
        return True

    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
    GLib.timeout_add_seconds(max_seconds, lambda: loop.quit())
    service.start(lambda: emit('ready'))
    loop.run()


if __name__ == '__main__':
    main()
