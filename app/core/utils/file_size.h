#pragma once
// Human-readable file size with binary units up to GB: "", "1023 B", "1.5 KB", "1024.0 GB".

#include <QString>

#include <cstdint>

QString formatFileSize(int64_t bytes);
