/*
 * Opens a servlet library, takes one servlet from its factory function and ties both lifetimes to
 * one Plugin, built only after every step has succeeded. defaultPluginPath() derives a library
 * path from where the running binary lies.
 */
#include "server/plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "host/servlet.h"

namespace webhost {

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string& error) {
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load plug-in " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    // dlsym may return null for a symbol that exists, so dlerror() decides; an older message must
    // be cleared first or it would read as this call's failure.
    dlerror();
    void* symbol = dlsym(handle, "createServlet");
    const char* why = dlerror();
    if (why || !symbol) {
        error = "plug-in " + path + " has no createServlet: " + (why ? why : "symbol is null");
        dlclose(handle);
        return nullptr;
    }
    using Factory = Servlet* (*)();
    Servlet* servlet = reinterpret_cast<Factory>(symbol)();
    if (!servlet) {
        error = "plug-in " + path + ": createServlet returned no servlet";
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<Plugin>(new Plugin(handle, servlet, path));
}

Plugin::~Plugin() {
    // The servlet's code lives in the library, so closing that first could unmap the destructor
    // about to run.
    delete servlet_;
    dlclose(handle_);
}

std::string defaultPluginPath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "libgraphs.so";
    std::string exe(buf, size_t(n));
    size_t slash = exe.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    // The build tree has the plug-in beside the binary; an installed tree in
    // its library folder (bin/statgraph, lib/statgraph/libgraphs.so).
    const std::string beside = dir + "/libgraphs.so";
    const std::string installed = dir + "/" STATGRAPH_PLUGIN_FROM_BIN "/libgraphs.so";
    char resolved[PATH_MAX];
    // When neither file exists, realpath fails and the path beside the binary is returned all the
    // same.
    if (access(beside.c_str(), F_OK) == 0 || !realpath(installed.c_str(), resolved)) return beside;
    return resolved;
}

}  // namespace webhost
