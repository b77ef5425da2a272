// The page's own files, served to anyone: they hold no data, which the page
// asks for after its login.
#include "web/page_files.h"
#include "web/web_service.h"

HttpResponse WebService::page(const HttpRequest& request) {
  const std::string path = request.path == "/" ? "/index.html" : request.path;
  for (const PageFile& file : PageFiles()) {
    if (path != file.path) continue;
    HttpResponse response;
    response.contentType = file.contentType;
    response.body = std::string(file.bytes);
    return response;
  }
  return ErrorResponse(404, "not found");
}
