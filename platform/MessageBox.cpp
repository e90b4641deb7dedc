/*
 * Routes message texts to one replaceable, mutex-guarded sink, or to stderr when it is empty; a
 * copy of the sink runs outside the lock, so it may itself call SetMessageSink.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_sinkMutex;
MessageSink g_sink;
}  // namespace

MessageSink SetMessageSink(MessageSink sink)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    MessageSink old = std::move(g_sink);
    g_sink = std::move(sink);
    return old;
}

int AfxMessageBox(const std::string& text, unsigned /*type*/)
{
    MessageSink sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink)
        sink(text);
    else
        std::fprintf(stderr, "TYX: %s\n", text.c_str());
    return IDOK;
}
