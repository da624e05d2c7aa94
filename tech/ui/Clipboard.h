#pragma once
// Model objects and text through the clipboard. An object travels as its bag under a MIME type
// of its own class, "application/x-oxel-<class name without T>", so a paste can only take an
// object of the same class; the data is an Int32 byte count followed by the bag. Drag and drop
// carries the same payload.

#include <memory>
#include <optional>
#include <string>

class QMimeData;
class TMetaClass;
class TObject;

// "application/x-oxel-" + the class name without its leading "T".
std::string ClipboardFormatOf(const TMetaClass& cls);

// The object's payload under its class's format.
std::unique_ptr<QMimeData> ObjectToMimeData(const TObject& obj);
// Loads obj from the payload of its class's format: "Can't get clipboard data." when there is
// none, "Bad clipboard data." when it is shorter than its count, "Corrupt clipboard data." when
// the count does not fit what follows; a damaged bag raises the bag reader's message.
void ObjectFromMimeData(const QMimeData& data, TObject& obj);

// The object's payload for a drag this process starts, marked as its own.
std::unique_ptr<QMimeData> ObjectToDragMimeData(const TObject& obj);
// Loads obj from a dropped payload as ObjectFromMimeData does, but only from a drag this
// process started: what another program drops (perhaps logged on to another server) names
// objects by identifiers that mean something else here. Else "Objects dragged from another
// program are not accepted."
void ObjectFromOwnDragData(const QMimeData& data, TObject& obj);

// Replaces the clipboard content by the object.
void PutObjectToClipboard(const TObject& obj);
// Loads the object from the clipboard data of its class's format.
void GetObjectFromClipboard(TObject& obj);
// True when the clipboard offers the class's format.
bool ClipboardContainsClass(const TMetaClass& cls);

// Replaces the clipboard content by the text (UTF-8).
void SetClipboardString(const std::string& s);
// The clipboard's text, nothing when it holds none.
std::optional<std::string> GetClipboardWideText();
