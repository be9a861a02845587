#pragma once
// Which addresses are the application's own page, and where the web view may go.
namespace tavo::shell {

inline constexpr const char* kAppOrigin = "tavo://localhost";
inline constexpr const char* kAppPrefix = "tavo://localhost/";

// True for a document of the app origin; the IPC bridge answers only while the view shows one.
bool is_app_page(const char* uri);
// The app origin and the empty documents of frames; everything else leaves through open_external.
bool allowed_navigation(const char* uri);

}  // namespace tavo::shell
