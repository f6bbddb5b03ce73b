// The program's headless contract from the outside: its "listening" line and
// calls to bound methods over loopback.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/json.h"

namespace tingchao::support {

// The port of a "listening http://127.0.0.1:PORT..." line, or 0.
int listeningPort(const std::string& line);

struct Listening {
  int port = 0;
  std::string token;
};

// Reads "listening http://127.0.0.1:PORT/?token=TOKEN" (both parts present).
std::optional<Listening> parseListening(const std::string& line);

// Calls bound methods of a program listening on 127.0.0.1:`port`.
class Bridge {
 public:
  Bridge(int port, std::string token, std::chrono::seconds readTimeout = std::chrono::seconds(10))
      : port_(port), token_(std::move(token)), readTimeout_(readTimeout) {}
  // The answer's JSON body, or {"error": ...} when there is none.
  Json call(const std::string& method, const std::string& args = "[]") const;
  // GetState's result, asked every `every` until it holds an alert or
  // `within` has passed: the last one asked.
  Json waitForAlert(std::chrono::milliseconds within,
                    std::chrono::milliseconds every = std::chrono::milliseconds(100)) const;

 private:
  int port_;
  std::string token_;
  std::chrono::seconds readTimeout_;
};

// A watched item of the China site as the settings file holds it: `store`
// named "Province-Store", the product `part` titled `title`, not yet checked.
Json chinaTarget(const std::string& store, const std::string& storeName, const std::string& part,
                 const std::string& title);

}  // namespace tingchao::support
