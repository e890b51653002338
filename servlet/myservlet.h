// MyServlet: the statistics-graphing plug-in.
//
// The web host creates it once through createServlet and hands it every GET
// below the mount point /graphs. doGet asks the statistics service for the
// router identity, splits and decodes the path, and answers with exactly one
// of: a 303 redirect, the error page, the main page, a source page or a graph
// image. The servlet has no data members and keeps nothing between requests
// except the per-thread `routerid` and the memo of finished images
// (graphs/image_memo.h, byte for byte what drawing them again gives); all
// it shows is asked of the statistics service during the request, through
// Context::request.
//
// Threads: doGet may run on several threads at once (routerid is per
// thread, the memo takes its own lock, everything else is owned by one
// request or constant).
// Failure: nothing throws out of the plug-in and no HTTP error status is set;
// a refused or failed service request reads as defaults and is shown as the
// page's or image's own error text.
#ifndef STATGRAPH_SERVLET_MYSERVLET_H
#define STATGRAPH_SERVLET_MYSERVLET_H

#include <string>
#include <vector>

#include "host/message.h"
#include "host/servlet.h"

class PageWriter;
struct gdImageStruct;
struct GridZone;

// The HTML-escaped router identity of the current request ("" until set).
extern thread_local std::string routerid;
// The HTML-escaped path of the mount point the current request came in
// at, as received ("/graphs" on the router; another web host may mount the
// plug-in below a path of its own). The footer's link to the main page.
extern thread_local std::string mountlink;

class MyServlet : public Servlet {
public:
    MyServlet();
    ~MyServlet() override;
    bool isDirectory() override;
    void doGet(Context& ctx, const Request& request, Response& response) override;

    // doGet's work; doGet keeps exceptions from reaching the host.
    void dispatch(Context& ctx, const Request& request, Response& response);

    // Routing error page: plain head, "ERROR: message!" (pages/frame.cpp).
    void reportError(Response& response, const std::string& message);

    // ---- Service questions (servlet/questions.cpp) ----
    vorn::message getQueueInfo(Context& ctx, unsigned int requesterId);
    vorn::message getQueueData(Context& ctx, const char* name, unsigned int requesterId, unsigned int period);
    vorn::message getQueueParams(Context& ctx, unsigned int requesterId, const char* name);
    vorn::message getIfaceInfo(Context& ctx, unsigned int requesterId);
    vorn::message getIfaceData(Context& ctx, const char* name, unsigned int requesterId, unsigned int period);
    vorn::message getIfaceParams(Context& ctx, unsigned int requesterId, const char* name);
    unsigned int getCpuMemInfo(Context& ctx, unsigned int requesterId);
    vorn::message getCpuData(Context& ctx, unsigned int requesterId, unsigned int period);
    vorn::message getCpuParams(Context& ctx, unsigned int requesterId);
    vorn::message getRamData(Context& ctx, unsigned int requesterId, unsigned int period);
    vorn::message getRamParams(Context& ctx, unsigned int requesterId);
    vorn::message getHddData(Context& ctx, unsigned int requesterId, unsigned int period);
    vorn::message getHddParams(Context& ctx, unsigned int requesterId);
    unsigned int getVoltTempInfo(Context& ctx, unsigned int requesterId);
    vorn::message getVoltData(Context& ctx, unsigned int requesterId, unsigned int period);
    vorn::message getVoltParams(Context& ctx, unsigned int requesterId);
    vorn::message getTempData(Context& ctx, unsigned int requesterId, unsigned int period);
    vorn::message getTempParams(Context& ctx, unsigned int requesterId);

    // ---- Main page (pages/main_page.cpp) ----
    void mainPage(unsigned int requesterId, Response& response, Context& ctx);
    void mainCpuMemPage(unsigned int requesterId, PageWriter& out, Context& ctx);
    void mainVoltTempPage(unsigned int requesterId, PageWriter& out, Context& ctx);
    void mainQueuePage(unsigned int requesterId, PageWriter& out, Context& ctx);
    void mainIfacePage(unsigned int requesterId, PageWriter& out, Context& ctx);

    // ---- Source pages (pages/) ----
    void singleQueuePage(const char* name, unsigned int requesterId, Context& ctx, Response& response);
    void singleIfacePage(const char* name, unsigned int requesterId, Context& ctx, Response& response);
    void singleCpuPage(unsigned int requesterId, Context& ctx, Response& response);
    void singleRamPage(unsigned int requesterId, Context& ctx, Response& response);
    void singleHddPage(unsigned int requesterId, Context& ctx, Response& response);
    void singleVoltPage(unsigned int requesterId, Context& ctx, Response& response);
    void singleTempPage(unsigned int requesterId, Context& ctx, Response& response);

    // ---- Graph images (graphs/image_pipeline.h, value_axis.h, time_grid.h, curves.h) ----
    // Each handler asks its Data question and hands the reply to drawImage,
    // which answers with the graph or an error image, always a GIF.
    void drawQueueImage(char* name, unsigned int period, unsigned int requesterId, Response& response, Context& ctx);
    void drawIfaceImage(char* name, unsigned int period, unsigned int requesterId, Response& response, Context& ctx);
    void drawCpuImage(char* name, unsigned int period, unsigned int requesterId, Response& response, Context& ctx);
    void drawRamImage(char* name, unsigned int period, unsigned int requesterId, Response& response, Context& ctx);
    void drawHddImage(char* name, unsigned int period, unsigned int requesterId, Response& response, Context& ctx);
    void drawVoltImage(char* name, unsigned int period, unsigned int requesterId, Response& response, Context& ctx);
    void drawTempImage(char* name, unsigned int period, unsigned int requesterId, Response& response, Context& ctx);

    void drawImage(char* name, unsigned int period, unsigned int requesterId, unsigned int sourceKind,
                   Response& response, Context& ctx, vorn::message& reply);
    std::string getMsgParams(const vorn::message& reply, unsigned int& n, unsigned int& m, unsigned int& unitKind,
                             long& endTime);
    // times and values have room for usableSampleCount(n, m, words) samples.
    void imageDataCollect(const vorn::message& reply, int* times, unsigned long long* values, unsigned int start,
                          unsigned int sourceKind, unsigned long long& top);
    void errorImg(Response& response, const char* message);
    void imageVertUnits(gdImageStruct* im, int* colours, const std::string (&labels)[5], unsigned int unitKind);
    void imageGrid(gdImageStruct* im, int* colours, unsigned int period, const long* endTime, unsigned int width,
                   unsigned int span);
    // zone: the changes of UTC offset in the window (graphs/time_grid.h);
    // none moves nothing.
    void imageGridDaily(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width, unsigned int span,
                        const GridZone* zone = nullptr);
    void imageGridWeekly(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width, unsigned int span,
                         int weekday, const GridZone* zone = nullptr);
    void imageGridMonthly(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width,
                          unsigned int span, int weekday, int dayOfMonth, int month, int year,
                          const GridZone* zone = nullptr);
    void imageGridYearly(gdImageStruct* im, int* colours, unsigned int timeOfDay, unsigned int width, unsigned int span,
                         int dayOfMonth, int month, int year, const GridZone* zone = nullptr);
    // colours has room for 3 + min(m, 4) entries.
    void imageAllocColors(int* colours, unsigned int m, gdImageStruct* im);
    void imageGraph(unsigned long long top, unsigned int n, unsigned int m, unsigned int width, unsigned int span,
                    int* times, unsigned long long* values, unsigned int* types, gdImageStruct* im, int* colours);
    void imageGraphLine(int& x0, int& x1, int* prevH, int* nextH, unsigned int m, unsigned int* types, int* colours,
                        gdImageStruct* im);
};

// Appends the components of a path below the mount point (at most three; a
// name between keyword and image file keeps its slashes).
void splitURL(const std::string& path, std::vector<std::string>* parts);

// Asks the statistics service for the router identity (raw; "" if absent).
std::string getRouterId(Context& ctx);

extern "C" Servlet* createServlet();

#endif
