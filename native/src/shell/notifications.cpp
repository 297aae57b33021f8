// Desktop notifications through the notification service of the session bus
// (org.freedesktop.Notifications), asynchronously: the page never waits on a
// slow or missing service beyond its own call.
#include "shell_internal.h"

namespace orvex {

namespace {

// State of one notification, passed as a raw pointer from callback to callback. Whichever callback
// ends the chain takes it into a unique_ptr, so done runs once and the parameters are released.
struct NotifyCall {
  std::function<void(std::optional<std::string>)> done;
  GVariant* parameters = nullptr;
  ~NotifyCall() {
    if (parameters) g_variant_unref(parameters);
  }
};

// Last step of the chain. The reply's notification id is not kept; the error text is copied before
// the error is freed.
void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  std::optional<std::string> failure;
  if (error) {
    failure = error->message;
    g_error_free(error);
  }
  call->done(failure);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<NotifyCall*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  // Without a bus the chain ends here, so this callback takes ownership and reports the failure
  // itself.
  if (!bus) {
    std::unique_ptr<NotifyCall> owned(call);
    std::string text = error ? error->message : "no session bus";
    g_clear_error(&error);
    owned->done(text);
    return;
  }
  // Ownership of the call moves on to on_notified, which runs on success, on error and after the
  // 10000 ms limit alike.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", call->parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, on_notified, call);
  // The pending call holds its own reference to the connection.
  g_object_unref(bus);
}

}  // namespace

void send_desktop_notification(const std::string& title, const std::string& body,
                               std::function<void(std::optional<std::string> error)> done) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(g_get_prgname()));
  auto* call = new NotifyCall{std::move(done), nullptr};
  // Sinking the floating reference keeps the parameters alive until the bus answers. The 0
  // replaces no earlier notification, and -1 leaves the display time to the service.
  call->parameters = g_variant_ref_sink(g_variant_new("(susssasa{sv}i)", g_get_application_name(), 0u,
                                                      g_get_prgname(), title.c_str(), body.c_str(), &actions, &hints,
                                                      -1));
  // The connection is made once and shared by GIO; nothing here blocks.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, call);
}

}  // namespace orvex
