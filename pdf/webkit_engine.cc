// The web engine on WebKitGTK 6.0 (GTK 4).
//
// Confinement: the page is served through a URI scheme of our own whose
// handler opens only regular files under the read root (ReadRoot), and a
// content filter blocks every request to any other scheme: file:, http(s):,
// ws(s):, preconnects. The web process itself runs in WebKit's bubblewrap
// sandbox (always on in 6.0), the network session is ephemeral, and after
// the first load has finished no navigation is allowed.
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pdf/child_processes.h"
#include "pdf/read_root.h"
#include "pdf/web_engine.h"

namespace {

constexpr const char* pageScheme = "vantro-page";

// Every URL is blocked except the page's own scheme and data carried in the
// page itself (data: and blob: URLs). The web process applies the rules
// before a request leaves it, so a refused request reaches neither the
// network nor the file system.
constexpr const char* confinementRules = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^vantro-page:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}}
])";

// WebKit lays printed content out at 1 CSS px per point and shrinks it to
// the printable width by itself, but never by more than this factor; wider
// content would be cut off at the right.
constexpr double webkitMaximumPrintShrink = 2.0;

// Zooms the document down when its content is wider than WebKit's own print
// shrink can take. Runs in a script world of its own, so that the page's
// scripts cannot change what it sees.
constexpr const char* fitWidthScript = R"((function (limit) {
  const root = document.documentElement;
  const width = Math.max(root.scrollWidth, document.body ? document.body.scrollWidth : 0);
  if (width > limit) root.style.zoom = String(limit / width);
  return width;
}))";

// WebKit's sandbox launcher leaves a record of each sandbox it started in
// "<runtime directory>/.flatpak/webkit-<our pid>-<n>"; ours are removed
// once the sandboxes have ended.
void removeSandboxRecords() {
  const std::filesystem::path records = std::filesystem::path(g_get_user_runtime_dir()) / ".flatpak";
  const std::string ours = "webkit-" + std::to_string(::getpid()) + "-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(records, error)) {
    if (entry.path().filename().string().rfind(ours, 0) == 0) std::filesystem::remove_all(entry.path(), error);
  }
}

template <typename T>
void release(T*& object) {
  if (object) g_object_unref(object);
  object = nullptr;
}

class WebKitEngine final : public WebEngine {
 public:
  WebKitEngine();
  ~WebKitEngine() override;
  WebKitEngine(const WebKitEngine&) = delete;
  WebKitEngine& operator=(const WebKitEngine&) = delete;

  void load(const std::string& file, const std::string& readRoot, LoadCallbacks callbacks) override;
  void printToFile(const PageSetup& setup, const std::string& pdfPath,
                   std::function<void(bool written)> done) override;

 private:
  void failLater(std::string description);
  void startLoading(WebKitUserContentFilter* filter);
  void print();

  static void filterCompiled(GObject* store, GAsyncResult* result, gpointer self);
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer self);
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self);
  static gboolean refuse(WebKitWebView*, gpointer) { return TRUE; }
  static gboolean dismissDialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }
  static gboolean denyPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static gboolean cancelFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer);
  static void cancelDownload(WebKitNetworkSession*, WebKitDownload* download, gpointer);
  static void widthMeasured(GObject* view, GAsyncResult* result, gpointer self);
  static void printFailed(WebKitPrintOperation*, GError*, gpointer self);
  static void printFinished(WebKitPrintOperation* operation, gpointer self);

  std::optional<ReadRoot> root_;
  std::string pagePath_;  // the page's URL path, as the scheme handler sees it
  std::string pageUri_;
  LoadCallbacks callbacks_;
  std::string pendingFailure_;
  bool finished_ = false;

  PageSetup setup_;
  std::string pdfPath_;
  std::function<void(bool)> printDone_;
  bool printFailed_ = false;

  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

WebKitEngine::WebKitEngine() {
  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, pageScheme, serve, this, nullptr);
  // Nothing of the page (cache, cookies, storage) is written to disk.
  session_ = webkit_network_session_new_ephemeral();
  g_signal_connect(session_, "download-started", G_CALLBACK(cancelDownload), nullptr);
  content_ = webkit_user_content_manager_new();
}

WebKitEngine::~WebKitEngine() {
  if (view_) webkit_web_view_terminate_web_process(view_);
  release(view_);
  release(content_);
  release(session_);
  release(context_);
  endChildProcesses(std::chrono::seconds(2));
  removeSandboxRecords();
}

void WebKitEngine::load(const std::string& file, const std::string& readRoot, LoadCallbacks callbacks) {
  callbacks_ = std::move(callbacks);
  root_.emplace(readRoot);
  const std::string relative = file.substr(readRoot == "/" ? 1 : readRoot.size() + 1);
  char* escaped = g_uri_escape_string(relative.c_str(), "/", FALSE);
  pagePath_ = std::string("/") + escaped;
  pageUri_ = std::string(pageScheme) + "://" + pagePath_;
  g_free(escaped);

  // The filter is compiled into a store on disk, a private temporary
  // directory that is removed as soon as the filter has been read back.
  char* directory = g_dir_make_tmp("vantro-pdf-XXXXXX", nullptr);
  if (!directory) return failLater("cannot create a temporary directory for the content filter");
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(directory);
  g_object_set_data_full(G_OBJECT(store), "directory", directory, g_free);
  GBytes* rules = g_bytes_new_static(confinementRules, std::char_traits<char>::length(confinementRules));
  webkit_user_content_filter_store_save(store, "confinement", rules, nullptr, filterCompiled, this);
  g_bytes_unref(rules);
}

void WebKitEngine::failLater(std::string description) {
  pendingFailure_ = std::move(description);
  g_idle_add_once(
      [](gpointer self) {
        auto& engine = *static_cast<WebKitEngine*>(self);
        engine.callbacks_.failed(engine.pendingFailure_);
      },
      this);
}

void WebKitEngine::filterCompiled(GObject* object, GAsyncResult* result, gpointer self) {
  auto& engine = *static_cast<WebKitEngine*>(self);
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(object);
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(store, result, &error);
  std::error_code ignored;
  std::filesystem::remove_all(static_cast<const char*>(g_object_get_data(object, "directory")), ignored);
  g_object_unref(store);
  if (!filter) {
    engine.callbacks_.failed(std::string("cannot set up the content filter: ") + error->message);
    g_error_free(error);
    return;
  }
  engine.startLoading(filter);
  webkit_user_content_filter_unref(filter);
}

void WebKitEngine::startLoading(WebKitUserContentFilter* filter) {
  webkit_user_content_manager_add_filter(content_, filter);

  WebKitSettings* settings = webkit_settings_new();
  // Software rendering: same output, less memory, no shader cache in $HOME.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  // A page that names no encoding is taken as UTF-8, not Latin-1.
  webkit_settings_set_default_charset(settings, "utf-8");

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "network-session",
                                       session_, "user-content-manager", content_, "settings", settings,
                                       nullptr));
  g_object_ref_sink(view_);
  g_object_unref(settings);

  g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(loadFailed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);
  // The page's own window.print(), alert() and the like get no dialog.
  g_signal_connect(view_, "print", G_CALLBACK(refuse), nullptr);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(dismissDialog), nullptr);
  g_signal_connect(view_, "permission-request", G_CALLBACK(denyPermission), nullptr);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(cancelFileChooser), nullptr);

  webkit_web_view_load_uri(view_, pageUri_.c_str());
}

// Serves the page and what it refers to, from inside the read root only.
void WebKitEngine::serve(WebKitURISchemeRequest* request, gpointer self) {
  const auto& engine = *static_cast<WebKitEngine*>(self);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const auto opened = engine.root_->open(path);
  if (opened.fd < 0) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, opened.problem.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  struct stat info {};
  ::fstat(opened.fd, &info);
  // The page is HTML whatever its name; what it refers to is typed by name.
  char* mime = nullptr;
  if (path != engine.pagePath_) {
    gboolean uncertain = FALSE;
    char* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
    mime = g_content_type_get_mime_type(type);
    g_free(type);
  }
  GInputStream* stream = g_unix_input_stream_new(opened.fd, TRUE);
  webkit_uri_scheme_request_finish(request, stream, info.st_size,
                                   path == engine.pagePath_ ? "text/html" : mime ? mime : "application/octet-stream");
  g_object_unref(stream);
  g_free(mime);
}

void WebKitEngine::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& engine = *static_cast<WebKitEngine*>(self);
  if (event != WEBKIT_LOAD_FINISHED) return;
  engine.finished_ = true;
  engine.callbacks_.finished();
}

gboolean WebKitEngine::loadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer self) {
  static_cast<WebKitEngine*>(self)->callbacks_.failed(error->message);
  return TRUE;  // no error page
}

gboolean WebKitEngine::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  const auto& engine = *static_cast<WebKitEngine*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      // Frames of the page load while it loads; nothing navigates after.
      if (!engine.finished_) return FALSE;
      break;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // What WebKit cannot show would become a download.
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        return FALSE;
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean WebKitEngine::denyPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean WebKitEngine::cancelFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

void WebKitEngine::cancelDownload(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

void WebKitEngine::printToFile(const PageSetup& setup, const std::string& pdfPath,
                               std::function<void(bool written)> done) {
  setup_ = setup;
  pdfPath_ = pdfPath;
  printDone_ = std::move(done);
  if (setup.horizontal != Pagination::fit) return print();
  const double printableWidth = setup.paperWidth - setup.leftMargin - setup.rightMargin;
  const std::string script =
      std::string(fitWidthScript) + "(" + std::to_string(printableWidth * webkitMaximumPrintShrink) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, "vantro-pdf-fit", nullptr, nullptr,
                                      widthMeasured, this);
}

// A page the script cannot measure (no document element, say) prints as
// WebKit lays it out.
void WebKitEngine::widthMeasured(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  } else {
    g_error_free(error);
  }
  static_cast<WebKitEngine*>(self)->print();
}

void WebKitEngine::print() {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  char* uri = g_filename_to_uri(pdfPath_.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");

  GtkPaperSize* paper =
      gtk_paper_size_new_custom("vantro-pdf", "vantro-pdf", setup_.paperWidth, setup_.paperHeight, GTK_UNIT_POINTS);
  GtkPageSetup* page = gtk_page_setup_new();
  gtk_page_setup_set_paper_size(page, paper);  // keeps the margins set below
  gtk_page_setup_set_top_margin(page, setup_.topMargin, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(page, setup_.bottomMargin, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(page, setup_.leftMargin, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(page, setup_.rightMargin, GTK_UNIT_POINTS);

  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, page);
  g_signal_connect(operation, "failed", G_CALLBACK(printFailed), this);
  g_signal_connect(operation, "finished", G_CALLBACK(printFinished), this);
  webkit_print_operation_print(operation);

  g_object_unref(page);
  gtk_paper_size_free(paper);
  g_object_unref(settings);
}

// WebKit reports "finished" after "failed" as well.
void WebKitEngine::printFailed(WebKitPrintOperation*, GError*, gpointer self) {
  static_cast<WebKitEngine*>(self)->printFailed_ = true;
}

// Nothing is asked of the page after its print, so its web process is
// ended now, while the PDF is being finished, rather than at teardown.
void WebKitEngine::printFinished(WebKitPrintOperation* operation, gpointer self) {
  auto& engine = *static_cast<WebKitEngine*>(self);
  g_object_unref(operation);
  webkit_web_view_terminate_web_process(engine.view_);
  engine.printDone_(!engine.printFailed_);
}

}  // namespace

std::unique_ptr<WebEngine> openWebKitEngine(std::string& problem) {
  // An invisible print job needs no accessibility bus; without these GTK
  // and the web process look for one and warn on stderr when there is none.
  ::setenv("GTK_A11Y", "none", 1);
  ::setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
  // Printing needs no GPU. Without these, GTK sets up OpenGL when it opens
  // the display and WebKit a DMA-BUF renderer to show pages, each loading
  // Mesa's LLVM-based driver: tens of milliseconds of start-up for nothing.
  const char* gdkDebug = ::getenv("GDK_DEBUG");
  const std::string noGl = gdkDebug && *gdkDebug ? std::string(gdkDebug) + ",gl-disable" : "gl-disable";
  ::setenv("GDK_DEBUG", noGl.c_str(), 1);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  if (!gtk_init_check()) {
    problem = "no display available";
    return nullptr;
  }
  // Printing goes to a file: no printer is needed, and the CUPS backend
  // would otherwise connect to the print server to list printers.
  g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
  adoptOrphanedDescendants();
  return std::make_unique<WebKitEngine>();
}
