#pragma once
// Links of the shell's dialogs to pages of the product's web site.

#include <string>

class QLabel;

// A label showing text as a link; a click, or Enter once Tab has reached it, opens url
// through the desktop (OpenWithShell).
QLabel* NewSiteLink(const std::string& text, const std::string& url, const char* name);
