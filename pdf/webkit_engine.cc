// The web engine on WebKitGTK 6.0 (GTK 4).
//
// Confinement: the page is served through a URI scheme of our own whose
// handler opens only regular files under the read root (ReadRoot), and a
// content filter blocks every request to any other scheme: file:, http(s):,
// ws(s):, preconnects. The web process itself runs in WebKit's bubblewrap
// sandbox (always on in 6.0), the network session is ephemeral, and after
// the first load has finished no navigation is allowed.
//
// The view sits in a window of the print's printable size (523 x 770
// points) that is mapped, so that the page lays out and runs as in a
// visible view (its scripts measure it, animation frames and lazy loading
// work), but kept off every screen: an X11 window the window manager does
// not manage, far outside the root window.
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "pdf/child_processes.h"
#include "pdf/page_scripts.h"
#include "pdf/read_root.h"
#include "pdf/web_engine.h"
#include "pdf/webkit_environment.h"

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

// The view: the printable area of the print, in whole points (CSS px).
constexpr int viewWidth = 523, viewHeight = 770;

// Where the view's window is mapped: outside the root window, whose
// screens all lie at non-negative coordinates.
constexpr int offScreen = -10000;

// Makes the realized, not yet mapped, `window` one that the window manager
// leaves alone (no frame, no focus, no task-bar entry) and moves it off
// every screen.
void keepOffScreen(GtkWidget* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  const Window xid = gdk_x11_surface_get_xid(surface);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(display, xid, CWOverrideRedirect, &attributes);
  XMoveWindow(display, xid, offScreen, offScreen);
}

std::string terminationDescription(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "the page's web process ran out of memory";
    case WEBKIT_WEB_PROCESS_CRASHED:
    default:
      return "the page's web process crashed";
  }
}

template <typename T>
void release(T*& object) {
  if (object) g_object_unref(object);
  object = nullptr;
}

class WebKitEngine final : public WebEngine {
 public:
  explicit WebKitEngine(ScratchDirectory scratch);
  ~WebKitEngine() override;
  WebKitEngine(const WebKitEngine&) = delete;
  WebKitEngine& operator=(const WebKitEngine&) = delete;

  void load(const std::string& file, const std::string& readRoot, LoadCallbacks callbacks) override;
  void printToFile(const PageSetup& setup, const std::string& pdfPath,
                   std::function<void(bool written)> done) override;

 private:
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
  static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void settled(GObject* view, GAsyncResult* result, gpointer self);
  static void printFailed(WebKitPrintOperation*, GError*, gpointer self);
  static void printFinished(WebKitPrintOperation* operation, gpointer self);

  ScratchDirectory scratch_;

  std::optional<ReadRoot> root_;
  std::string pagePath_;  // the page's URL path, as the scheme handler sees it
  std::string pageUri_;
  LoadCallbacks callbacks_;
  bool finished_ = false;

  PageSetup setup_;
  std::string pdfPath_;
  std::function<void(bool)> printDone_;
  bool printFailed_ = false;
  bool printed_ = false;  // the print is over: the web process ends because we end it
  bool webProcessGone_ = false;

  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

WebKitEngine::WebKitEngine(ScratchDirectory scratch) : scratch_(std::move(scratch)) {
  context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context_, pageScheme, serve, this, nullptr);
  // Nothing of the page (cache, cookies, storage) is written to disk.
  session_ = webkit_network_session_new_ephemeral();
  g_signal_connect(session_, "download-started", G_CALLBACK(cancelDownload), nullptr);
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* quiet = webkit_user_script_new(quietPageScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, quiet);
  webkit_user_script_unref(quiet);
}

// The scratch directory (sockets, sandbox records) goes last, once the
// helpers that use it have ended.
WebKitEngine::~WebKitEngine() {
  printed_ = true;  // no more reports
  if (view_) webkit_web_view_terminate_web_process(view_);
  if (window_) gtk_window_destroy(GTK_WINDOW(window_));
  release(view_);
  release(content_);
  release(session_);
  release(context_);
  endChildProcesses(std::chrono::seconds(2));
}

void WebKitEngine::load(const std::string& file, const std::string& readRoot, LoadCallbacks callbacks) {
  callbacks_ = std::move(callbacks);
  root_.emplace(readRoot);
  const std::string relative = file.substr(readRoot == "/" ? 1 : readRoot.size() + 1);
  char* escaped = g_uri_escape_string(relative.c_str(), "/", FALSE);
  pagePath_ = std::string("/") + escaped;
  pageUri_ = std::string(pageScheme) + "://" + pagePath_;
  g_free(escaped);

  // The filter is compiled into a store on disk, in the scratch directory.
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new((scratch_.path() + "/filters").c_str());
  GBytes* rules = g_bytes_new_static(confinementRules, std::char_traits<char>::length(confinementRules));
  webkit_user_content_filter_store_save(store, "confinement", rules, nullptr, filterCompiled, this);
  g_bytes_unref(rules);
}

void WebKitEngine::filterCompiled(GObject* object, GAsyncResult* result, gpointer self) {
  auto& engine = *static_cast<WebKitEngine*>(self);
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(object);
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(store, result, &error);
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

  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(webProcessTerminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(loadFailed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);
  // The page's own window.print(), alert() and the like get no dialog.
  g_signal_connect(view_, "print", G_CALLBACK(refuse), nullptr);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(dismissDialog), nullptr);
  g_signal_connect(view_, "permission-request", G_CALLBACK(denyPermission), nullptr);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(cancelFileChooser), nullptr);

  window_ = gtk_window_new();
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window_), viewWidth, viewHeight);
  gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
  gtk_widget_realize(window_);
  keepOffScreen(window_);
  gtk_widget_set_visible(window_, TRUE);

  webkit_web_view_load_uri(view_, pageUri_.c_str());
}

void WebKitEngine::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto& engine = *static_cast<WebKitEngine*>(self);
  engine.webProcessGone_ = true;
  if (engine.printed_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  engine.callbacks_.ended(terminationDescription(reason));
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
  const double printableWidth = setup.paperWidth - setup.leftMargin - setup.rightMargin;
  const double limit = setup.horizontal == Pagination::fit ? printableWidth * webkitMaximumPrintShrink : 1e9;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "limit", "d", limit);
  webkit_web_view_call_async_javascript_function(view_, settleScript, -1, g_variant_dict_end(&arguments),
                                                 "vantro-pdf-settle", nullptr, nullptr, settled, this);
}

// A page the script cannot ready (no document element, say) prints as
// WebKit lays it out. One whose web process has gone is not printed: its
// end has been reported, and a print would start a new web process.
void WebKitEngine::settled(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  } else {
    g_error_free(error);
  }
  auto& engine = *static_cast<WebKitEngine*>(self);
  if (!engine.webProcessGone_) engine.print();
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
  engine.printed_ = true;
  webkit_web_view_terminate_web_process(engine.view_);
  engine.printDone_(!engine.printFailed_);
}

}  // namespace

std::unique_ptr<WebEngine> openWebKitEngine(std::string& problem) {
  auto scratch = ScratchDirectory::create(problem);
  if (!scratch) return nullptr;
  prepareWebKitEnvironment(*scratch);
  // The view's window is kept off screen by X11 means; on a Wayland
  // desktop GTK reaches the display through Xwayland.
  gdk_set_allowed_backends("x11");
  g_set_prgname("vantro-pdf");
  if (!gtk_init_check()) {
    problem = "no display available";
    return nullptr;
  }
  // Printing goes to a file: no printer is needed, and the CUPS backend
  // would otherwise connect to the print server to list printers.
  g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
  adoptOrphanedDescendants();
  return std::make_unique<WebKitEngine>(std::move(*scratch));
}
