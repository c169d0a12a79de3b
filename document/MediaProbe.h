#pragma once

// Checks on a media file that MLT does not make: MLT opens a file whose
// container index is intact even when the data behind it was cut off.

#include <QString>

// False when the container announces media data beyond the end of the file
// (a download or copy cut short), or when the file cannot be opened at all.
bool mediaDataComplete(const QString& path);
