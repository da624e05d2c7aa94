#pragma once
// Helpers the parts of the navigator window share.

#include <QIcon>
#include <optional>
#include <string>

class QWidget;

// A 16 x 16 picture of the bytes, its top-left pixel's colour transparent, readable on a dark
// palette too (TransparentBitmapIcon); none without bytes. Another size is an internal error.
QIcon NavigatorIconOfBitmap(const std::string& bytes);
// Asks for an object's name (at most 100 characters, OK only for a valid name once
// normalised); the normalised name, nothing when cancelled.
std::optional<std::string> AskObjectName(QWidget* parent, const std::string& caption,
                                         const std::string& prompt, const std::string& initial,
                                         const std::string& okCaption);
