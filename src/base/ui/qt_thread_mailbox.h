#pragma once

// The mailbox of a thread that runs a Qt event loop (the window's): a wake-up is a bare queued
// signal, and the calls run when the event loop comes to it, also inside a nested one (a message
// box).

#include "midi/thread_mailbox.h"

#include <QObject>

namespace tessaloom {

class QtThreadMailbox : public QObject, public midi::ThreadMailbox {
    Q_OBJECT
public:
    // Lives on the thread that makes it; `parent`, when given, owns it.
    explicit QtThreadMailbox(QObject* parent = nullptr);

Q_SIGNALS:
    // Carries no value: what to run stays in the queue.
    void WakeUp();
};

} // namespace tessaloom
