#pragma once

// Fixed appliance folders that more than one management program uses. They
// are resolved under the root prefix (sp_path) before use.

// Where the web module stores uploaded files and the service takes them
// from; the command-line tool names files there too.
inline constexpr const char* kSysMngUploadFolder = "/mnt/data";
