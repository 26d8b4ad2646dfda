#pragma once

// The security settings that live outside the settings files: the web
// server's HTTPS certificate, the web user's Digest entry and the consent
// banner. Results are 0 for success and 1 for failure; nothing here prints
// or logs, least of all a password or a digest.
//
// Files in "/tmp" that the web server reads are never written through an
// entry that is already there: each is written under a fresh name with its
// owner and mode set, then renamed over the old one, so a planted link is
// replaced rather than followed and the web server never reads half a file.

#include "DaemonControl.h"

#include "sysmng/SysMngCommands.h"

#include <cstddef>

inline constexpr const char* kCertificateFolder = "/mnt/conf/certs";
inline constexpr const char* kStoredCertificate = "/mnt/conf/certs/lighttpd.pem";
inline constexpr const char* kActiveCertificate = "/tmp/lighttpd.pem";
inline constexpr const char* kDefaultCertificate = "/etc/lighttpd/certs/lighttpd.pem";
inline constexpr const char* kCertificateList = "/mnt/conf/certs/certs.list";
inline constexpr const char* kCertificateListTemp = "/mnt/conf/certs/certs.temp";
inline constexpr const char* kCertificateValidator = "/usr/bin/validate_cert";
inline constexpr const char* kWebServerScript = "/etc/init.d/S50lighttpd";

inline constexpr const char* kWebUserFile = "/tmp/lumodec.htdigest";
inline constexpr const char* kStoredWebUserFile = "/mnt/conf/lumodec.htdigest";
inline constexpr const char* kStoredWebUserTemp = "/mnt/conf/lumodec.htdigest.temp";
inline constexpr const char* kWebUser = "user";
inline constexpr const char* kWebRealm = "Yaro Lumo Dec";

inline constexpr const char* kBannerOn = "/mnt/conf/consent_banner.conf";
inline constexpr const char* kBannerOff = "/mnt/conf/consent_banner.save";
inline constexpr const char* kBannerTemp = "/mnt/conf/consent_banner.temp";
inline constexpr std::size_t kBannerLimit = 8192;

// Installs an uploaded certificate. Only a regular file inside the upload
// folder is taken, and it is deleted afterwards whatever the outcome; any
// other path is refused and left alone.
int set_certificate(const char* path);
int reset_certificate();
// The name the uploaded certificate had, cut to size - 1 characters.
int get_certificate(char* buffer, std::size_t size);
// Rewrites the certificate list with this upload name, or with none to
// drop the entry.
int update_certificate_list(const char* name);
int restart_web_server();

// Makes the kept certificate and the kept web-user file readable by the
// service alone, as an earlier software may have left them open to every
// user; a missing file is no failure. 0 when both are closed.
int close_kept_secrets();

int change_password(const char* current, const char* replacement);
// 0 when the web user's entry holds this password's digest.
int check_password(const char* password);
// The MD5 of the data as 32 lower-case hexadecimal digits and a NUL,
// written only when out_size is above 32.
int md5sum(const void* data, std::size_t length, char* out, std::size_t out_size);

int store_consent_banner(const char* text, std::size_t length, int enabled);
// The banner text (at most size - 1 bytes) and its switch; no banner file
// is an empty text, switched off.
int get_consent_banner(char* buffer, std::size_t size, int* enabled_out);

// Writes the banner of a security record when its text (cut to 8192
// characters) or switch differs from the stored ones, and stores them.
int apply_consent_banner(DaemonControl& control, security_params_t const& record);
