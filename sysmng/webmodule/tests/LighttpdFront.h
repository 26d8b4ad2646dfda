#pragma once

// Debian's lighttpd as the front of the web host in a test: HTTPS with a
// certificate made for the run, Digest authentication against the web-user
// file, every request proxied to the host on loopback.

#include "SysMngSecurity.h"

#include "bvtest/RunCommand.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

constexpr const char* kLighttpdProgram = "/usr/sbin/lighttpd";

inline bool lighttpdFrontAvailable()
{
    return access(kLighttpdProgram, X_OK) == 0 && haveProgram("openssl") &&
           haveProgram("curl");
}

// Writes a certificate and key into `folder` and the server's configuration;
// answers the configuration's path, empty when the certificate failed.
inline std::string writeLighttpdFront(const std::string& folder, const std::string& userFile,
                                      unsigned short port, unsigned short hostPort)
{
    std::string const pem = folder + "/front.pem";
    int code = -1;
    runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                       "-keyout " + pem + " -out " + pem + ".crt 2>&1 && cat " + pem + ".crt >> " +
                           pem,
                       &code);
    if (code != 0)
        return {};
    std::string const config = folder + "/lighttpd.conf";
    std::ofstream(config)
        << "server.modules = (\"mod_openssl\", \"mod_auth\", \"mod_authn_file\", \"mod_proxy\")\n"
        << "server.document-root = \"" << folder << "\"\n"
        << "server.bind = \"127.0.0.1\"\n"
        << "server.port = " << port << "\n"
        << "server.errorlog = \"" << folder << "/lighttpd.log\"\n"
        // This lighttpd's HTTP/2 drops the reply to a PUT after the Digest
        // challenge: ALPN offers HTTP/1.1 only.
        << "server.feature-flags = ( \"server.h2proto\" => \"disable\" )\n"
        << "ssl.engine = \"enable\"\n"
        << "ssl.pemfile = \"" << pem << "\"\n"
        << "auth.backend = \"htdigest\"\n"
        << "auth.backend.htdigest.userfile = \"" << userFile << "\"\n"
        << "auth.require = ( \"/\" => ( \"method\" => \"digest\", \"realm\" => \"" << kWebRealm
        << "\", \"require\" => \"valid-user\" ) )\n"
        << "proxy.server = ( \"\" => (( \"host\" => \"127.0.0.1\", \"port\" => " << hostPort
        << " )) )\n";
    return config;
}

// The HTTP status of a request through the front, and its body in `body`;
// the protocol is left to curl and the front to agree, as a browser's is.
inline int frontRequest(unsigned short port, const std::string& path,
                        const std::string& arguments, std::string* body = nullptr)
{
    std::string const out = runCommand(
        "curl -sS -k -w '\\n%{http_code}' " + arguments + " 'https://127.0.0.1:" +
        std::to_string(port) + path + "' 2>&1");
    size_t const last = out.rfind('\n');
    if (body)
        *body = out.substr(0, last == std::string::npos ? 0 : last);
    return std::atoi(out.c_str() + (last == std::string::npos ? 0 : last + 1));
}
