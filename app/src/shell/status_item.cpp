// The tray icon: a StatusNotifierItem of our own over GDBus (so that a left click, Activate, reaches
// us; the menu is exported as a dbusmenu), and the classic status icon while no StatusNotifier
// watcher is on the bus.
#include <unistd.h>

#include <cstdio>

#include "process/process.h"
#include "shell/core/tray_icon.h"
#include "shell/internal.h"

namespace tavo::shell::detail {
namespace {

// Object paths of the item and its dbusmenu; the Menu property points hosts at kMenuPath.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// The watcher's bus name; its appearing and vanishing switch between the exported item and the
// classic icon.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

#ifndef TAVO_INSTALLED_ICONS
// Empty unless the build names a folder; empty means no installed theme is looked for.
#define TAVO_INSTALLED_ICONS ""
#endif
// The installed tree's icon themes, relative to the executable's folder.
constexpr std::string_view kInstalledIcons = TAVO_INSTALLED_ICONS;

// Introspection for both exported interfaces; start takes interface 0 for kItemPath and 1 for
// kMenuPath, so their order here must stay.
constexpr const char* kIntrospection = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout"><arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/><arg type="as" name="propertyNames" direction="in"/><arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/></method>
  <method name="GetGroupProperties"><arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/><arg type="a(ia{sv})" name="properties" direction="out"/></method>
  <method name="GetProperty"><arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/><arg type="v" name="value" direction="out"/></method>
  <method name="Event"><arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/><arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/></method>
  <method name="EventGroup"><arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup"><arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/></method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ia(s))" name="removedProps"/></signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
 </interface>
</node>)XML";

// Owns the D-Bus exports, the bus name and the watcher watch, plus the fallback GtkStatusIcon and
// its menu; its address is the user data of the D-Bus handlers and the GTK signals, and the
// destructor undoes each registration it made.
class DbusStatusItem final : public StatusItem {
 public:
  DbusStatusItem(App& app, StatusItemSpec spec) : app_(app), spec_(std::move(spec)) {}

  // The watch and the name go first, then the object registrations and the connection, then the
  // introspection data and the GTK objects.
  ~DbusStatusItem() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (own_) g_bus_unown_name(own_);
    if (bus_) {
      for (guint id : registrations_) g_dbus_connection_unregister_object(bus_, id);
      g_object_unref(bus_);
    }
    if (info_) g_dbus_node_info_unref(info_);
    if (status_icon_) g_object_unref(status_icon_);
    if (menu_) gtk_widget_destroy(menu_);
  }

  // The symbolic icon is written first so IconName and IconThemePath hold their final values
  // before a host can read them; the objects are registered before the name is owned, and the
  // watcher is watched last. Without a session bus this still succeeds, with only the classic
  // icon.
  Result<void> start() {
    if (spec_.template_image) write_symbolic_icon();
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      g_clear_error(&error);
      tell_no_host();
      show_status_icon(true);  // no session bus: only the classic icon can exist
      return {};
    }
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!info_) return fail(error);
    // No set_property handler: every exported property is read-only, as the introspection
    // declares.
    static const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};
    for (const char* path : {kItemPath, kMenuPath}) {
      // path == kItemPath compares pointers, which holds because the loop runs over those same two
      // constants.
      GDBusInterfaceInfo* iface = info_->interfaces[path == kItemPath ? 0 : 1];
      // Both objects share one vtable and this pointer; on_call and on_get_property tell them
      // apart by interface name.
      guint id = g_dbus_connection_register_object(bus_, path, iface, &vtable, this, nullptr, &error);
      // An early return keeps the registrations already made; the destructor removes them when
      // make_status_item drops the item.
      if (!id) return fail(error);
      registrations_.push_back(id);
    }
    // Process id plus instance number: pid 4242 gives org.kde.StatusNotifierItem-4242-1.
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // Owned on the connection that exports the objects, so calls to this name reach the registered
    // item and menu.
    own_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    // GLib calls one of the two handlers once the watcher's state is known, so that first call
    // decides whether the classic icon shows.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                            on_watcher_vanished, this, nullptr);
    return {};
  }

 private:
  // Takes the GError, frees it and returns its message; a null error gives a fixed message
  // instead.
  Result<void> fail(GError* error) {
    std::string message = error ? error->message : "cannot export the tray icon";
    g_clear_error(&error);
    return err(message);
  }

  // A mark drawn for recolouring goes to hosts as a symbolic icon; the pixmap stays for hosts
  // without themes. An installed tree carries the icon in its own icon theme folder; a run from
  // a build folder writes it into a theme folder of ours ({runtime dir}/tavo-node/icons, hicolor
  // layout). Without the file the item names no icon and the pixmap is all there is.
  void write_symbolic_icon() {
    // An id of "tray" would give the icon name "tray-symbolic" and the file tray-symbolic.svg.
    const std::string name = spec_.id + "-symbolic";
    // The installed theme is tried only when the build named its folder and the executable's
    // folder is known.
    if (auto dir = process::own_executable_dir(); dir && !kInstalledIcons.empty()) {
      const std::string installed = *dir + "/" + std::string(kInstalledIcons);
      // Only a regular file there counts; then nothing is written and the installed theme folder
      // is named to hosts.
      if (g_file_test((installed + "/hicolor/scalable/apps/" + name + ".svg").c_str(), G_FILE_TEST_IS_REGULAR)) {
        icon_theme_path_ = installed;
        icon_name_ = name;
        return;
      }
    }
    // The fallback goes under the user's runtime folder and overwrites any earlier file, so each
    // start writes the SVG afresh from the current image.
    const std::string root = std::string(g_get_user_runtime_dir()) + "/tavo-node/icons";
    const std::string folder = root + "/hicolor/scalable/apps";
    // Mode 0700 keeps the folder private to the user; on failure icon_name_ stays empty and hosts
    // get only the pixmap.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return;
    const std::string svg = symbolic_svg(spec_.image.width, spec_.image.height, spec_.image.rgba);
    const std::string file = folder + "/" + name + ".svg";
    // Both fields are set only after a successful write, so this path never names a file that was
    // not written.
    if (!g_file_set_contents(file.c_str(), svg.data(), static_cast<gssize>(svg.size()), nullptr)) return;
    icon_theme_path_ = root;
    icon_name_ = name;
  }

  // Hooks receive the app, not the item; without on_icon a click does nothing.
  void icon_event(MouseButton button) {
    if (spec_.on_icon) spec_.on_icon(app_, TrayIconEvent{button});
  }
  // The index is the dbusmenu id minus one; out-of-range ids and separators are dropped, so an id
  // from a host can never index past the menu.
  void menu_event(std::size_t index) {
    if (index < spec_.menu.size() && !spec_.menu[index].separator && spec_.on_menu) spec_.on_menu(app_, MenuEvent{spec_.menu[index].id});
  }

  // Said once: the window works without a tray icon, but a user looking for one should know why.
  void tell_no_host() {
    // The flag makes the notice print at most once per item, whichever path reports it.
    if (told_no_host_) return;
    told_no_host_ = true;
    std::fprintf(stderr, "[tray] no StatusNotifierItem host on the session bus: the tray icon shows only in a classic system tray\n");
  }

  // Registering with the watcher asks hosts to show the item, and its reply is not awaited; the
  // classic icon is hidden because a watcher is now present.
  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<DbusStatusItem*>(self_ptr);
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
    // A watcher may run without any host that shows items.
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_host_answer, self);
    self->show_status_icon(false);
  }
  static void on_host_answer(GObject* bus, GAsyncResult* result, gpointer self_ptr) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    // A failed call or a missing property leaves the notice unprinted.
    if (!reply) return;  // a watcher without the property: assume it has a host
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Any value other than a boolean counts as hosted; only an explicit false prints the notice.
    const bool hosted = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
    // Unpacking "v" yields a new reference, so both the value and the reply are released here.
    g_variant_unref(value);
    g_variant_unref(reply);
    if (!hosted) static_cast<DbusStatusItem*>(self_ptr)->tell_no_host();
  }
  // Also the first call when no watcher exists at start; the classic icon then takes over.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<DbusStatusItem*>(self_ptr);
    self->tell_no_host();
    self->show_status_icon(true);
  }

  // A floating a(iiay) with one entry for a valid image, or empty when the width is zero; used for
  // IconPixmap and inside ToolTip.
  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    const RgbaImage& im = spec_.image;
    if (im.width > 0) {
      std::vector<guchar> argb(im.rgba.size());
      // Opaque red, RGBA bytes ff 00 00 ff, becomes ff ff 00 00: alpha first, then R, G, B, which
      // is ARGB32 stored as big-endian bytes.
      for (std::size_t i = 0; i + 3 < im.rgba.size(); i += 4) {  // RGBA to ARGB32 in network order
        argb[i] = im.rgba[i + 3];
        argb[i + 1] = im.rgba[i];
        argb[i + 2] = im.rgba[i + 1];
        argb[i + 3] = im.rgba[i + 2];
      }
      // The fixed array copies the bytes into the variant, so argb may go out of scope afterwards.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", im.width, im.height, bytes);
    }
    return g_variant_builder_end(&list);
  }

  // Properties of menu item index + 1: a separator gets only its type, any other entry gets a
  // label and an enabled flag, and every entry is visible.
  GVariant* entry_properties(std::size_t index) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // The caller keeps index below the menu size; no check is made here.
    const MenuEntry& e = spec_.menu[index];
    if (e.separator) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(e.label.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
    }
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&props);
  }

  // Parent 0 is the root, with one child per entry carrying ids 1 to n and no children of its own;
  // any other valid id returns that item alone with no children. The depth asked for is not used
  // because the menu is flat.
  GVariant* layout(gint parent) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    GVariantBuilder root_props;
    g_variant_builder_init(&root_props, G_VARIANT_TYPE("a{sv}"));
    if (parent == 0) {
      g_variant_builder_add(&root_props, "{sv}", "children-display", g_variant_new_string("submenu"));
      for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&children, "v",
                              g_variant_new("(i@a{sv}av)", static_cast<gint>(i + 1), entry_properties(i), &none));
      }
      return g_variant_new("(i@a{sv}av)", 0, g_variant_builder_end(&root_props), &children);
    }
    // For a negative parent the wrapped index is never used, since parent < 0 is tested first.
    auto index = static_cast<std::size_t>(parent - 1);
    if (parent < 0 || index >= spec_.menu.size()) {
      g_variant_builder_clear(&root_props);
      return nullptr;
    }
    g_variant_builder_clear(&root_props);
    return g_variant_new("(i@a{sv}av)", parent, entry_properties(index), &children);
  }

  // One handler serves both objects. StatusNotifierItem methods are answered at once with an empty
  // reply and map to buttons: Activate to left, SecondaryActivate to middle, ContextMenu to right,
  // with Scroll ignored. dbusmenu methods are served from spec_.menu.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer self_ptr) {
    auto* self = static_cast<DbusStatusItem*>(self_ptr);
    std::string_view m(method);
    if (std::string_view(iface) == "org.kde.StatusNotifierItem") {
      // The reply goes out before the hook runs, so the caller is not held up by whatever the hook
      // does.
      g_dbus_method_invocation_return_value(call, nullptr);
      if (m == "Activate") self->icon_event(MouseButton::Left);
      else if (m == "SecondaryActivate") self->icon_event(MouseButton::Middle);
      else if (m == "ContextMenu") self->icon_event(MouseButton::Right);
      return;
    }
    if (m == "GetLayout") {
      gint parent = 0, depth = 0;
      // The property-name filter is skipped; every property of each item is always sent.
      g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
      GVariant* l = self->layout(parent);
      if (!l) {
        g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
        return;
      }
      // The revision is always 1, since nothing in this class changes the menu after construction.
      g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", 1u, l));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint id;
      // Unknown ids are left out of the reply instead of failing the whole call.
      while (g_variant_iter_next(ids, "i", &id))
        if (id >= 1 && static_cast<std::size_t>(id) <= self->spec_.menu.size())
          g_variant_builder_add(&out, "(i@a{sv})", id, self->entry_properties(static_cast<std::size_t>(id - 1)));
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &out));
    } else if (m == "GetProperty") {
      gint id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      if (id < 1 || static_cast<std::size_t>(id) > self->spec_.menu.size()) {
        g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
        return;
      }
      GVariant* props = self->entry_properties(static_cast<std::size_t>(id - 1));
      GVariant* v = g_variant_lookup_value(props, name, nullptr);
      // Sinking then unreffing frees the floating dictionary; v keeps its own reference from the
      // lookup.
      g_variant_unref(g_variant_ref_sink(props));
      if (!v) {
        g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
        return;
      }
      g_dbus_method_invocation_return_value(call, g_variant_new("(v)", v));
      g_variant_unref(v);
    } else if (m == "Event") {
      gint id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      // event points into params, which replying may release, so it is copied first.
      std::string ev(event);
      g_dbus_method_invocation_return_value(call, nullptr);
      // Id 0, the root, is ignored; ids past the menu are filtered out by menu_event.
      if (ev == "clicked" && id >= 1) self->menu_event(static_cast<std::size_t>(id - 1));
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      // Clicks are collected and delivered only after the reply, so the hooks run once the caller
      // has its answer.
      std::vector<std::size_t> clicked;
      gint id;
      const gchar* event;
      GVariant* data;
      guint32 ts;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &ts)) {
        if (std::string_view(event) == "clicked" && id >= 1) clicked.push_back(static_cast<std::size_t>(id - 1));
        // Each step returns a new reference to the event data, released here; the event string is
        // borrowed from events.
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      // An empty idErrors list: no id is reported as failed, known or not.
      g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", nullptr));
      for (auto i : clicked) self->menu_event(i);
    } else if (m == "AboutToShow") {
      // False: the layout never needs refreshing before it is shown.
      g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(call, g_variant_new("(aiai)", nullptr, nullptr));
    } else {
      // Only dbusmenu methods reach here, since every StatusNotifierItem call returned above.
      g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
    }
  }

  // Getter for both objects; values come from spec_ and from the icon fields that
  // write_symbolic_icon set. An unknown name is reported as UNKNOWN_PROPERTY.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* property,
                                   GError** error, gpointer self_ptr) {
    auto* self = static_cast<DbusStatusItem*>(self_ptr);
    std::string_view p(property);
    if (std::string_view(iface) == "com.canonical.dbusmenu") {
      if (p == "Version") return g_variant_new_uint32(3);
      if (p == "TextDirection") return g_variant_new_string("ltr");
      if (p == "Status") return g_variant_new_string("normal");
      if (p == "IconThemePath") {
        // An empty path becomes an empty list rather than a list holding one empty string.
        const gchar* paths[] = {self->icon_theme_path_.c_str(), nullptr};
        return g_variant_new_strv(paths, self->icon_theme_path_.empty() ? 0 : 1);
      }
    } else {
      if (p == "Category") return g_variant_new_string("ApplicationStatus");
      if (p == "Id") return g_variant_new_string(self->spec_.id.c_str());
      // Falls back to the tooltip when no title is given.
      if (p == "Title") return g_variant_new_string(self->spec_.title.empty() ? self->spec_.tooltip.c_str() : self->spec_.title.c_str());
      if (p == "Status") return g_variant_new_string("Active");
      if (p == "WindowId") return g_variant_new_int32(0);
      if (p == "IconName") return g_variant_new_string(self->icon_name_.c_str());
      if (p == "IconThemePath") return g_variant_new_string(self->icon_theme_path_.c_str());
      if (p == "IconPixmap") return self->pixmaps();
      // An empty icon name, the same pixmap, the tooltip text as title and an empty body.
      if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", self->pixmaps(), self->spec_.tooltip.c_str(), "");
      // Reports menu_on_left_click, so hosts are told whether a left click opens the menu rather
      // than calling Activate.
      if (p == "ItemIsMenu") return g_variant_new_boolean(self->spec_.menu_on_left_click);
      if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // The classic status icon, for desktops without a StatusNotifier watcher.
  void show_status_icon(bool on) {
    // GtkStatusIcon is deprecated; its warnings are silenced only around this use.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!on) {
      // Hiding keeps the icon object, so a later show reuses it with its signals already
      // connected.
      if (status_icon_) gtk_status_icon_set_visible(status_icon_, FALSE);
      return;
    }
    if (!status_icon_) {
      const RgbaImage& im = spec_.image;
      // The pixbuf borrows spec_.image's pixels with no destroy function; the row stride of width
      // × 4 matches the size make_status_item checked.
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(im.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, im.width, im.height,
                                                   im.width * 4, nullptr, nullptr);
      status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
      g_object_unref(pixbuf);
      gtk_status_icon_set_tooltip_text(status_icon_, spec_.tooltip.c_str());
      g_signal_connect(status_icon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                         static_cast<DbusStatusItem*>(self)->icon_event(MouseButton::Left);
                       }),
                       this);
      // A right click reports Right to the hook, then pops up the GTK menu at the pointer.
      g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                         auto* tray = static_cast<DbusStatusItem*>(self);
                         tray->icon_event(MouseButton::Right);
                         gtk_menu_popup_at_pointer(GTK_MENU(tray->gtk_menu()), nullptr);
                       }),
                       this);
    }
    gtk_status_icon_set_visible(status_icon_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // Built once on first use and kept; ref_sink gives this object the reference that the destructor
  // releases.
  GtkWidget* gtk_menu() {
    if (menu_) return menu_;
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
      const MenuEntry& e = spec_.menu[i];
      GtkWidget* item = e.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(e.label.c_str());
      gtk_widget_set_sensitive(item, e.enabled);
      if (!e.separator) {
        // The entry index rides on each widget so one callback serves every item; separators get
        // no handler.
        g_object_set_data(G_OBJECT(item), "tavo-index", GSIZE_TO_POINTER(i));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                           static_cast<DbusStatusItem*>(self)->menu_event(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(it), "tavo-index")));
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
    return menu_;
  }

  App& app_;
  StatusItemSpec spec_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  // Ids of the two exported objects, removed in the destructor.
  std::vector<guint> registrations_;
  // The bus name owned in start and sent to the watcher at registration.
  std::string name_;
  guint own_ = 0;
  guint watch_ = 0;
  // Set only by write_symbolic_icon; while it stays empty, hosts get only the pixmap.
  std::string icon_theme_path_;
  std::string icon_name_;
  bool told_no_host_ = false;
  GtkStatusIcon* status_icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace

// Rejects an image whose buffer is not exactly width × height × 4 bytes (32 × 32 needs 4096),
// since the pixmaps and the GdkPixbuf read that many. Otherwise it builds and starts the item,
// passing on any error from start.
Result<std::unique_ptr<StatusItem>> make_status_item(App& app, StatusItemSpec spec) {
  if (spec.image.width <= 0 || spec.image.rgba.size() != static_cast<std::size_t>(spec.image.width) * spec.image.height * 4)
    return err("the tray image is empty or malformed");
  auto tray = std::make_unique<DbusStatusItem>(app, std::move(spec));
  auto r = tray->start();
  if (!r) return err(r.take_error());
  return std::unique_ptr<StatusItem>(std::move(tray));
}

}  // namespace tavo::shell::detail
