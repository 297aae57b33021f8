/*
 * Checks what the main window shows, how it is first opened, and the application menu. The
 * window's address follows from the companion's port: a real port gives a loopback address, while
 * 0 gives an error page packed into a data URL. The reason for the failure selects the wording of
 * that page. Menu items are compared mainly by role, in order.
 */
#include "host/app_setup.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex {
namespace {

TEST(MainWindow, OpensTheCompanionRootOrTheErrorPage) {
  EXPECT_EQ(main_window_url(3035), "http://127.0.0.1:3035/");
  const std::string error = main_window_url(0);
  const std::string prefix = "data:text/html;base64,";
  // Ends the test on a mismatch, because the size subtraction below would wrap if the address were
  // shorter than the prefix.
  ASSERT_EQ(error.substr(0, prefix.size()), prefix);
  // Base64 turns 3 bytes into 4 characters: 963 / 3 * 4 is 1284, with no padding.
  EXPECT_EQ(error.size() - prefix.size(), 1284u);
  // The document itself, as the window shows it.
  EXPECT_EQ(error_page_html().size(), 963u);
  // Twenty base64 characters hold exactly 15 bytes, the length of the doctype, so the start can be
  // compared without decoding.
  EXPECT_EQ(error.substr(prefix.size(), 20), "PCFET0NUWVBFIGh0bWw+");  // "<!DOCTYPE html>"
  for (const char* text : {"<title>OrvexLine</title>", ">OrvexLine</div>", "Local services failed to start.",
                           "Node.js 22+ is required. Check <code>~/.orvex/sidecar.log</code> for details, install "
                           "Node from <code>nodejs.org</code> or <code>brew install node</code>, then relaunch.",
                           "#0b0d12", "#ffb4a9", "#e8eaf0", "#1a1d24", "max-width:520px", "gap:14px"})
    EXPECT_NE(error_page_html().find(text), std::string_view::npos) << text;

  // With every port taken the page says so instead of blaming Node.js.
  const std::string taken = error_page_html(SidecarFailure::ports_taken);
  EXPECT_NE(taken.find("<div class=\"h\">Every port from <code>3030</code> to <code>3049</code> is in use by other "
                       "programs. Close what holds them, then relaunch.</div>"),
            std::string::npos);
  EXPECT_EQ(taken.find("Node.js"), std::string::npos);
  EXPECT_NE(taken.find("Local services failed to start."), std::string::npos);
  // The reason must reach the encoded page too, not just error_page_html.
  EXPECT_NE(main_window_url(0, SidecarFailure::ports_taken), error);

  WindowOptions options = main_window_options();
  // The options hold a blank page; the real address comes separately from main_window_url.
  EXPECT_EQ(options.url, "about:blank");
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.title, "OrvexLine");
  EXPECT_EQ(options.width, 1200);
  EXPECT_EQ(options.height, 800);
  EXPECT_EQ(options.min_width, 400);
  EXPECT_EQ(options.min_height, 300);
}

TEST(AppMenu, FourSubmenusWithTheirPredefinedItems) {
  using R = MenuRole;
  AppMenu menu = app_menu();
  // The checks below index menu[0] to menu[3], so a wrong count has to stop the test here.
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].caption, "OrvexLine");
  EXPECT_EQ(menu[1].caption, "Edit");
  EXPECT_EQ(menu[2].caption, "View");
  EXPECT_EQ(menu[3].caption, "Window");
  // Reduces a submenu to its roles, so one comparison catches a missing, extra or misplaced item,
  // separators included.
  auto roles = [](const Submenu& submenu) {
    std::vector<R> out;
    for (const MenuItem& item : submenu.items) out.push_back(item.role);
    return out;
  };
  EXPECT_EQ(roles(menu[0]), (std::vector<R>{R::about, R::separator, R::services, R::separator, R::hide,
                                            R::hide_others, R::show_all, R::separator, R::quit}));
  EXPECT_EQ(roles(menu[1]), (std::vector<R>{R::copy, R::paste, R::select_all}));
  EXPECT_EQ(roles(menu[2]), (std::vector<R>{R::toggle_full_screen, R::minimize, R::maximize}));
  EXPECT_EQ(roles(menu[3]), (std::vector<R>{R::minimize, R::close_window}));
  // Only About carries a caption of the program's own.
  EXPECT_EQ(menu[0].items[0].caption, "About OrvexLine");
  // Starts at 1 in the first submenu to pass over About, checked above.
  for (const Submenu& submenu : menu)
    for (size_t i = submenu.caption == "OrvexLine" ? 1 : 0; i < submenu.items.size(); ++i)
      EXPECT_TRUE(submenu.items[i].caption.empty());
}

}  // namespace
}  // namespace orvex
