/*
 * Loads the store and product data of one area from JSON, taken either from text built into the
 * program or from files below a "data" folder. A DataSources value says where to look: the
 * one-argument loaders fill it through dataSources, the others take it from the caller. The two
 * kinds of data use opposite orders: stores prefer the built-in text, products prefer a file.
 * Failures come back as errors in the Result, and a successful load reports its source through
 * diag.
 */
#include "catalog/loaders.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "base/diag.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "catalog/builtin_data.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace tingchao {
namespace {

// PATH_MAX is just the first guess: ERANGE means the buffer was too small, so it doubles and tries
// again; other errors end the loop.
Result<std::string> currentDir() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return Error(std::string("getwd: ") + std::strerror(errno));
    buf.resize(buf.size() * 2);
  }
}

// The working folder when the process started (read during static
// initialisation, before anything can change it): a relative executable path
// is resolved against it.
const Result<std::string> gStartDir = currentDir();
const Result<std::string>& startDir() { return gStartDir; }

std::optional<std::string> executablePath() {
  std::string path;
#ifdef __APPLE__
  uint32_t size = 0;
  // With no buffer this call only stores the size needed; the second call fetches the path.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1);
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  path = buf.data();
#else
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // hold a truncated path. Only a shorter result is accepted, and it is copied by length.
    if (static_cast<size_t>(n) < buf.size()) {
      path.assign(buf.data(), static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
#endif
  if (path.empty()) return std::nullopt;
  if (path.front() != '/') {
    if (startsWith(path, "./")) path.erase(0, 2);
    // Without the start folder a relative path can't be resolved, and the current folder may have
    // changed since, so no path is given.
    if (!startDir()) return std::nullopt;
    path = joinPath(*startDir(), path);
  }
  return path;
}

template <class T>
Result<T> decode(std::string_view text) {
  auto doc = parseJson(text);
  if (!doc) return doc.error();
  T out;
  if (auto s = fromJson(*doc, out); !s) return s.error();
  return out;
}

}  // namespace

// An unknown executable path just leaves executableDir unset. workingDir keeps its error, which
// LoadStoreData reports if it needs the folder and LoadProductData passes over.
DataSources dataSources() {
  DataSources s;
  if (auto exe = executablePath()) s.executableDir = dirName(*exe);
  s.workingDir = currentDir();
  s.builtinStore = GetStoreData;
  s.builtinProduct = GetProductData;
  return s;
}

Result<StoreData> LoadStoreData(std::string_view code) {
  return LoadStoreData(code, dataSources());
}

Result<StoreData> LoadStoreData(std::string_view code, const DataSources& from) {
  std::string area(code);
  // Built-in text that exists but fails to decode is an error; the file is tried only when there
  // is no built-in text.
  if (auto builtin = from.builtinStore ? from.builtinStore(code) : std::nullopt) {
    auto data = decode<StoreData>(*builtin);
    if (!data) {
      return wrapf("failed to unmarshal embedded store data for %s: %w", data.error(), area);
    }
    diag(format("Loaded embedded store data for %s: %d stores", area, data->Stores.size()));
    return data;
  }
  if (!from.workingDir) {
    return wrapf("failed to get current directory: %w", from.workingDir.error());
  }
  // For area "cn" this is data/store/store_cn.json under the working folder.
  std::string path =
      joinPath(joinPath(joinPath(*from.workingDir, "data"), "store"), "store_" + area + ".json");
  auto text = readFile(path);
  if (!text) {
    if (is(text.error(), errNotExist)) {
      return wrapf("store data file not found: %s", text.error(), path);
    }
    return text.error();
  }
  auto data = decode<StoreData>(*text);
  if (!data) return data.error();
  diag(format("Loaded %d stores for %s from store_data directory", data->Stores.size(), area));
  return data;
}

Result<ProductData> LoadProductData(std::string_view code) {
  return LoadProductData(code, dataSources());
}

Result<ProductData> LoadProductData(std::string_view code, const DataSources& from) {
  std::string area(code);
  std::string name = "product_data_" + area + ".json";
  std::vector<std::string> candidates;
  auto under = [&name](const std::string& dir) {
    return joinPath(joinPath(joinPath(dir, "data"), "product"), name);
  };
  // The order is the priority: a file beside the executable hides one in the working folder.
  if (from.executableDir) candidates.push_back(under(*from.executableDir));
  if (from.workingDir) candidates.push_back(under(*from.workingDir));

  for (const std::string& path : candidates) {
    auto text = readFile(path);
    if (!text) {
      // Only a missing file moves on to the next candidate. One that can't be read or parsed ends
      // the load, so a damaged file is not silently replaced by other data.
      if (is(text.error(), errNotExist)) continue;
      return text.error();
    }
    auto data = decode<ProductData>(*text);
    if (!data) return wrapf("failed to parse product data %s: %w", data.error(), path);
    diag(format("Loaded product data for %s from %s", area, path));
    return data;
  }

  auto builtin = from.builtinProduct ? from.builtinProduct(code) : std::nullopt;
  if (!builtin) return Error(format("product data not found for area %s", area));
  auto data = decode<ProductData>(*builtin);
  if (!data) {
    return wrapf("failed to unmarshal embedded product data for %s: %w", data.error(), area);
  }
  diag(format("Loaded embedded product data for %s", area));
  return data;
}

}  // namespace tingchao
