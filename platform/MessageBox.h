#pragma once
// One process-wide sink for the system's message boxes. The desktop program installs a
// modal box (caption "TYX", OK button), the command-line tool prints to stderr, and tests
// record the texts.

#include <functional>
#include <string>

enum : unsigned { MB_OK = 0x0 };
enum : int { IDOK = 1 };

using MessageSink = std::function<void(const std::string& text)>;

// Installs a sink and returns the previous one. An empty sink restores the default (stderr).
MessageSink SetMessageSink(MessageSink sink);

int AfxMessageBox(const std::string& text, unsigned type = MB_OK);
