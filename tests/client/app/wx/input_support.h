#pragma once
// The real Quillfern program on an X server of the test's own, with or
// without a window manager, driven by real mouse and keyboard input
// (xdotool) and seen through captures of the screen.

#include "program_support.h"

#include <map>
#include <memory>

namespace program_test {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Geometry& g) {
  return os << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

inline int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The window's place and size on the screen, as xdotool reports it.
inline Geometry GeometryOf(const std::string& window) {
  std::map<std::string, int> values;
  std::istringstream lines(Output("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);)
    if (const auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(&line[eq + 1]);
  return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

inline wxImage CaptureScreen(int x, int y, int width, int height) {
  std::vector<std::uint8_t> rgb;
  if (!gui_test::CaptureRootRect(x, y, width, height, rgb)) return {};
  wxImage image(width, height, false);
  std::copy(rgb.begin(), rgb.end(), image.GetData());
  return image;
}

inline void SavePng(const wxImage& image, const std::string& name) {
  if (image.IsOk()) image.SaveFile((gui_test::ScreenshotFolder() / (name + ".png")).string(), wxBITMAP_TYPE_PNG);
}

// Where the scroll thumb is drawn (window coordinates): the first row of
// the track's middle column in the thumb's fill (the inactive button
// colour, yellow in the default scheme), a fixed distance below the
// thumb's top; -1 when none is seen.
inline int ThumbTop(const wxImage& window_image) {
  if (!window_image.IsOk()) return -1;
  const int x = window_image.GetWidth() - 14;  // the track lies 10 px wide, 9 px in from the right
  for (int y = 24; y < window_image.GetHeight(); ++y) {
    const gui_test::Rgb8 c = gui_test::PixelAt(window_image, x, y);
    if (c.r > 200 && c.g > 200 && c.b < 60) return y;
  }
  return -1;
}

// An X server of the test's own (-displayfd picks a free display), with
// or without a window manager on it. The test's own commands (xdotool,
// captures) go there while it exists.
class OwnDisplay {
 public:
  OwnDisplay(const fs::path& dir, bool window_manager) {
    const fs::path number = dir / "display.txt";
    m_xvfb = Spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, number, {});
    test_support::wait_until([&] { return ReadFile(number).find('\n') != std::string::npos; });
    const std::string text = ReadFile(number);
    if (text.empty()) return;
    name = ":" + text.substr(0, text.find('\n'));
    if (const char* old = std::getenv("DISPLAY")) m_previous = old;
    ::setenv("DISPLAY", name.c_str(), 1);
    if (window_manager) {
      // Running once it answers for the desktop (_NET_CURRENT_DESKTOP); one
      // that could not reach the new server on a busy machine is started
      // again.
      managed = test_support::wait_until([&] {
        if (m_wm <= 0 || ::waitpid(m_wm, nullptr, WNOHANG) == m_wm)
          m_wm = Spawn({"openbox", "--sm-disable"}, dir / "openbox.log", {"DISPLAY=" + name});
        return Shell("xdotool get_desktop") == 0;
      });
    }
  }
  ~OwnDisplay() {
    if (!m_previous.empty()) ::setenv("DISPLAY", m_previous.c_str(), 1);
    for (pid_t pid : {m_wm, m_xvfb})
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
  }

  std::string name;  // ":N"; empty when the server did not start
  bool managed = false;

 private:
  static pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, std::vector<std::string> env) {
    for (char** e = environ; *e; ++e) env.push_back(*e);  // the first DISPLAY wins
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  pid_t m_xvfb = -1, m_wm = -1;
  std::string m_previous;
};

struct InputFixture : ProgramFixture {
  pid_t program = -1;
  std::string window;
  std::unique_ptr<OwnDisplay> display;

  // The program runs on an X server of the test's own, which no other
  // test's windows or pointer moves reach; with a window manager on it when
  // asked.
  void OwnServer(bool window_manager = false) {
    display = std::make_unique<OwnDisplay>(dir, window_manager);
    ASSERT_FALSE(display->name.empty()) << "Xvfb did not start";
    if (window_manager) {
      ASSERT_TRUE(display->managed) << ReadFile(dir / "openbox.log");
    }
    env_changes.push_back("DISPLAY=" + display->name);
  }
  void TearDown() override {
    ProgramFixture::TearDown();
    display.reset();
  }

  // Starts Quillfern with `args` and waits for its window.
  void StartProgram(const std::vector<std::string>& args = {}) {
    program = Start(args, dir / "program.log", dir / "work");
    // The main window: the program's one shown window named so (the
    // toolkit keeps a hidden one of the same name).
    const std::string search = "xdotool search --all --onlyvisible --pid " + std::to_string(program) + " --name '^Quillfern'";
    ASSERT_TRUE(test_support::wait_until([&] { return !Output(search).empty(); })) << Log();
    window = Output(search).substr(0, Output(search).find('\n'));
    // Painted: the middle of the client area is not black any more.
    ASSERT_TRUE(test_support::wait_until([&] {
      const Geometry g = GeometryOf(window);
      const wxImage image = CaptureScreen(g.x, g.y, g.width, g.height);
      return image.IsOk() && gui_test::PixelAt(image, g.width / 2, g.height / 2) != gui_test::Rgb8{0, 0, 0};
    }));
  }
  wxImage Shot() const {
    const Geometry g = GeometryOf(window);
    return CaptureScreen(g.x, g.y, g.width, g.height);
  }
  // A point of the window in screen coordinates, as xdotool arguments.
  std::string At(int x, int y) const {
    const Geometry g = GeometryOf(window);
    return std::to_string(g.x + x) + " " + std::to_string(g.y + y);
  }
  // The log lines the program printed.
  std::string Log() const { return ReadFile(dir / "program.log"); }
  // A top-level window of the program's whose name matches.
  bool HasWindow(const std::string& name) const {
    return !Output("xdotool search --all --onlyvisible --pid " + std::to_string(program) + " --name '" + name +
                   "' 2>/dev/null")
                .empty();
  }
  // Closes the program's window named `name` with Escape.
  void Dismiss(const std::string& name) {
    const std::string found = Output("xdotool search --all --onlyvisible --pid " + std::to_string(program) + " --name '" +
                                     name + "' 2>/dev/null");
    ASSERT_FALSE(found.empty());
    const std::string id = found.substr(0, found.find('\n'));
    Shell("xdotool windowfocus --sync " + id + " key Escape");
    EXPECT_TRUE(test_support::wait_until([&] { return !HasWindow(name); })) << name;
  }
  // The first row: the first tile below the info box, at client (0, 36),
  // which lies 9 px right of and 24 px below the window's corner.
  static constexpr int kRowLeft = 9, kRowTop = 24 + 36;
  bool FirstRowShown() const {
    return test_support::wait_until([&] {
      const wxImage image = Shot();
      return image.IsOk() && gui_test::PixelAt(image, kRowLeft + 83, kRowTop + 50) != gui_test::PixelAt(image, 300, 100);
    });
  }
  void End() {
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    EXPECT_EQ(WaitExit(program), 0);
  }
};

}  // namespace program_test
