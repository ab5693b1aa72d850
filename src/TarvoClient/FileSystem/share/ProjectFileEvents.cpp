/*
 * Keeps the registered receiver in an atomic pointer, so threads swap and read it without a lock.
 */
#include "FileSystem/share/ProjectFileEvents.h"

#include <atomic>

namespace {
std::atomic<IProjectFileEvents*> s_events{nullptr};
}

IProjectFileEvents* SetProjectFileEvents(IProjectFileEvents* events) { return s_events.exchange(events); }

IProjectFileEvents* ProjectFileEvents() { return s_events.load(); }
