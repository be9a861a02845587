# A bare WebKitGTK window (the engine the application ships) loading the built page from a
# custom scheme, as the application serves it, with a script injected at document start. Prints
# every message the page posts to window.webkit.messageHandlers.bench; quits on one that starts
# with "done". A message "shot PATH" saves what the window shows as a PNG at PATH, then calls the
# page's window.__shotTaken(). A message "key KEYS" types KEYS (xdotool's names, e.g. "shift+Tab")
# into the window through the X server, as a keyboard does; the page sees them as they arrive.
# A message "mouse ACTION X Y" moves the pointer to the page's point X, Y (CSS pixels) and there
# presses ("down"), releases ("up") or clicks ("click") the left button, the same way.
# usage: webkit-page.py DIST SCRIPT [WIDTH HEIGHT]
import mimetypes
import os
import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, GdkX11, Gio, GLib, Gtk, WebKit2  # noqa: E402,F401

dist, script = sys.argv[1], sys.argv[2]
width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (1120, 780)
context = WebKit2.WebContext.new()


def serve(request):
    path = request.get_path().lstrip("/") or "index.html"
    full = os.path.normpath(os.path.join(dist, path))
    try:
        with open(full, "rb") as f:
            data = f.read()
    except OSError as e:
        request.finish_error(GLib.Error(str(e)))
        return
    stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
    request.finish(stream, len(data), mimetypes.guess_type(full)[0] or "application/octet-stream")


context.register_uri_scheme("bench", serve)
security = context.get_security_manager()
security.register_uri_scheme_as_secure("bench")
security.register_uri_scheme_as_cors_enabled("bench")
ucm = WebKit2.UserContentManager()
with open(script) as f:
    ucm.add_script(WebKit2.UserScript(f.read(), WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                      WebKit2.UserScriptInjectionTime.START, None, None))
ucm.register_script_message_handler("bench")


def got(_ucm, result):
    line = result.get_js_value().to_string()
    if line.startswith("shot "):
        shot(line[5:])
        return
    if line.startswith("key "):
        key(line[4:])
        return
    if line.startswith("mouse "):
        mouse(*line[6:].split())
        return
    print(line, flush=True)
    if line.startswith("done"):
        Gtk.main_quit()


def shot(path):
    # The page's last frame reaches the window some ticks after the page asked: a capture that
    # is one colour only (no sidebar, no text) is from before it, and waits for the next tick.
    def tick(_widget, _clock, tries=[0]):
        alloc = view.get_allocation()
        pixbuf = Gdk.pixbuf_get_from_window(window.get_window(), alloc.x, alloc.y, alloc.width, alloc.height)
        data = pixbuf.get_pixels()
        step = pixbuf.get_n_channels()
        first = data[:step]
        blank = all(data[i:i + step] == first for i in range(0, len(data), step * 97))
        tries[0] += 1
        if blank and tries[0] < 600:
            return GLib.SOURCE_CONTINUE
        pixbuf.savev(path, "png", [], [])
        view.evaluate_javascript("window.__shotTaken()", -1, None, None, None, None, None)
        return GLib.SOURCE_REMOVE

    view.add_tick_callback(tick)
    view.queue_draw()


def key(keys):
    # XTEST input to the focused window: GTK gets the key events a keyboard makes (Shift+Tab as
    # ISO_Left_Tab), not synthetic ones. Without a window manager the focus is ours to set.
    xid = window.get_window().get_xid()
    subprocess.run(["xdotool", "windowfocus", "--sync", str(xid), "key", keys], check=True)


def mouse(action, x, y):
    # XTEST input too: the pointer's motion, then the button, as GTK gets them from a mouse.
    # The view may not start at the window's corner; the page's points are the view's own.
    xid = str(window.get_window().get_xid())
    alloc = view.get_allocation()
    subprocess.run(["xdotool", "mousemove", "--window", xid, str(alloc.x + int(x)), str(alloc.y + int(y))], check=True)
    button = {"down": "mousedown", "up": "mouseup", "click": "click"}[action]
    subprocess.run(["xdotool", button, "1"], check=True)


ucm.connect("script-message-received::bench", got)
view = WebKit2.WebView(web_context=context, user_content_manager=ucm)
view.get_settings().set_enable_write_console_messages_to_stdout(True)
window = Gtk.Window()
window.set_default_size(width, height)
window.add(view)
window.show_all()
view.grab_focus()
view.load_uri("bench://localhost/index.html")
GLib.timeout_add_seconds(300, lambda: (print("done timeout", flush=True), Gtk.main_quit()))
Gtk.main()
