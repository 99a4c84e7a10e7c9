#include <gio/gio.h>

#include "capture/sources/microphone_permission.h"
#include "common/shared_library.h"

namespace {

// GIO, loaded the first time the switch is read: most runs never ask for
// the microphone (replays, fast runs), and loading GLib's type system would
// cost each of them about 2 MB and some start-up time. Without GIO there is
// no GNOME switch to read. Never unloaded.
struct Gio {
  decltype(&g_settings_schema_source_get_default) schemaSourceGetDefault;
  decltype(&g_settings_schema_source_lookup) schemaSourceLookup;
  decltype(&g_settings_schema_has_key) schemaHasKey;
  decltype(&g_settings_schema_unref) schemaUnref;
  decltype(&g_settings_new_full) settingsNewFull;
  decltype(&g_settings_get_boolean) getBoolean;
  decltype(&g_object_unref) objectUnref;

  // Null when GIO is not installed. Thread-safe.
  static const Gio* get() {
    static const Gio* gio = load();
    return gio;
  }

 private:
  static const Gio* load() {
    void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    Gio* gio = new Gio;
    const bool found = findSymbol(library, "g_settings_schema_source_get_default", gio->schemaSourceGetDefault) &&
                       findSymbol(library, "g_settings_schema_source_lookup", gio->schemaSourceLookup) &&
                       findSymbol(library, "g_settings_schema_has_key", gio->schemaHasKey) &&
                       findSymbol(library, "g_settings_schema_unref", gio->schemaUnref) &&
                       findSymbol(library, "g_settings_new_full", gio->settingsNewFull) &&
                       findSymbol(library, "g_settings_get_boolean", gio->getBoolean) &&
                       findSymbol(library, "g_object_unref", gio->objectUnref);
    if (found) return gio;
    delete gio;
    return nullptr;
  }
};

class GnomeMicrophonePermission final : public MicrophonePermission {
 public:
  // Looks the schema up before opening it: GSettings aborts the process
  // when asked for a schema that is not installed.
  Status authorizationStatus() override {
    const Gio* gio = Gio::get();
    if (!gio) return authorized;
    GSettingsSchemaSource* schemas = gio->schemaSourceGetDefault();
    if (!schemas) return authorized;
    GSettingsSchema* schema = gio->schemaSourceLookup(schemas, "org.gnome.desktop.privacy", TRUE);
    if (!schema) return authorized;
    bool disabled = false;
    if (gio->schemaHasKey(schema, "disable-microphone")) {
      GSettings* settings = gio->settingsNewFull(schema, nullptr, nullptr);
      disabled = gio->getBoolean(settings, "disable-microphone");
      gio->objectUnref(settings);
    }
    gio->schemaUnref(schema);
    return disabled ? denied : authorized;
  }

  void requestAccess(std::function<void(bool)> answer) override { answer(authorizationStatus() == authorized); }
};

}  // namespace

MicrophonePermission& gnomeMicrophonePermission() {
  static GnomeMicrophonePermission* permission = new GnomeMicrophonePermission;
  return *permission;
}
