// Loading the plug-in as a router's web server does: dlopen with
// RTLD_NOW | RTLD_LOCAL, the plain symbol createServlet, one servlet per
// library. Every failure names the path and dlerror(), and closes the
// library again. The destructor destroys the servlet through its virtual
// destructor, then closes the library.
#ifndef STATGRAPH_SERVER_PLUGIN_H
#define STATGRAPH_SERVER_PLUGIN_H

#include <memory>
#include <string>

class Servlet;

namespace webhost {

class Plugin {
public:
    // The loaded plug-in, or null with the reason in `error`.
    static std::unique_ptr<Plugin> load(const std::string& path, std::string& error);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    Servlet& servlet() { return *servlet_; }
    const std::string& path() const { return path_; }

private:
    Plugin(void* handle, Servlet* servlet, std::string path)
        : handle_(handle), servlet_(servlet), path_(std::move(path)) {}
    void* handle_;
    Servlet* servlet_;
    std::string path_;
};

// libgraphs.so in the directory of the running executable (the build
// tree), else in the installed library folder beside its bin/
// (lib/statgraph/).
std::string defaultPluginPath();

}  // namespace webhost

#endif
