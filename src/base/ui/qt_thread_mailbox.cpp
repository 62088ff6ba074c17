/*
 * Each wake-up emits WakeUp, whose queued connection later runs RunQueued in this object's
 * thread's event loop.
 */
#include "base/ui/qt_thread_mailbox.h"

namespace tessaloom {

QtThreadMailbox::QtThreadMailbox(QObject* parent)
    : QObject(parent), midi::ThreadMailbox([this] { Q_EMIT WakeUp(); }) {
    connect(
        this, &QtThreadMailbox::WakeUp, this, [this] { RunQueued(); }, Qt::QueuedConnection);
}

} // namespace tessaloom
