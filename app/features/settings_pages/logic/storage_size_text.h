#pragma once
// The sizes of the storage page: "512 B", "1.5 KB", "100 KB", "1.0 MB" … up to "TB"; one
// decimal below 100, none from 100 on.

#include <QString>

#include <cstdint>

QString storageSizeText(int64_t bytes);
