// Host: what the emulated board asks of the desktop it runs on.
//
// The core calls these; the Qt front end, the headless runner and the tests
// implement them. Every call may come from the user-interface thread or, where
// noted, from a worker thread; an implementation that needs its own thread
// for the request hands it over itself.
#pragma once

#include <string_view>

enum class MessageIcon { Error, Warning, Question, Information };
enum class MessageButtons { Ok, YesNoCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel };

// The status bar panels whose text the board's devices set.
enum class StatusPanel { VideoMode, LineCop };

class Host {
public:
    virtual ~Host() = default;

    // A modal message box; returns the button chosen.
    virtual MessageAnswer ShowMessage(std::string_view caption, std::string_view text, MessageIcon icon,
                                      MessageButtons buttons) = 0;
    // The program is to end as soon as control returns to its event loop.
    virtual void RequestTerminate() = 0;
    // Status bar panel text (may come from the CPU thread).
    virtual void SetStatusText(StatusPanel panel, std::string_view text) = 0;
    // Redraw the status bar (lamps, speed figures).
    virtual void RepaintStatusBar() = 0;
    // The main window's title (may come from the CPU thread).
    virtual void SetTitle(std::string_view title) = 0;
    // Redraw the board's picture (may come from the CPU or display thread).
    virtual void RepaintScreen() = 0;
};
