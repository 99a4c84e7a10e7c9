#include <gio/gio.h>

#include "capture/sources/microphone_permission.h"

namespace {

class GnomeMicrophonePermission final : public MicrophonePermission {
 public:
  // Looks the schema up before opening it: GSettings aborts the process
  // when asked for a schema that is not installed.
  Status authorizationStatus() override {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    if (!schemas) return authorized;
    GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, "org.gnome.desktop.privacy", TRUE);
    if (!schema) return authorized;
    bool disabled = false;
    if (g_settings_schema_has_key(schema, "disable-microphone")) {
      GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
      disabled = g_settings_get_boolean(settings, "disable-microphone");
      g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return disabled ? denied : authorized;
  }

  void requestAccess(std::function<void(bool)> answer) override { answer(authorizationStatus() == authorized); }
};

}  // namespace

MicrophonePermission& gnomeMicrophonePermission() {
  static GnomeMicrophonePermission* permission = new GnomeMicrophonePermission;
  return *permission;
}
