/*
 * Opens the XGBoost shared library on demand, looks up the listed functions and keeps their
 * pointers in one process-wide table. Callers go through xgboost(), which binds under a mutex;
 * xgboost_loads() uses the same path and then creates a booster as a trial.
 */
#include "backend/engine/xgboost.hpp"

#include <dlfcn.h>

#include <exception>
#include <mutex>
#include <string>

#include "backend/engine/engine.hpp"
#include "core/errors.hpp"

namespace quvenor::engine {

const XGBoost& xgboost() {
    static std::mutex mutex;
    static XGBoost api;
    static bool bound = false;
    std::lock_guard lock(mutex);
    if (bound) return api;
    settle_environment();
    void* handle = ::dlopen(QUVENOR_XGBOOST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw core::Error("ImportError", std::string("xgboost cannot be loaded: ") + ::dlerror());
    // Filled locally and copied to `api` only once every symbol is found, so a throw halfway
    // leaves `bound` false and no half-filled table behind.
    XGBoost found;
#define QUVENOR_XGBOOST_BIND(name)                                                                     \
    found.name = reinterpret_cast<decltype(found.name)>(::dlsym(handle, #name));                      \
    if (found.name == nullptr) throw core::Error("ImportError", "xgboost has no function " #name);
    QUVENOR_XGBOOST_FUNCTIONS(QUVENOR_XGBOOST_BIND)
#undef QUVENOR_XGBOOST_BIND
    api = found;
    bound = true;
    return api;
}

bool xgboost_loads() {
    try {
        const XGBoost& x = xgboost();
        BoosterHandle booster = nullptr;
        // The C API reports failure by a nonzero return, while a failed bind arrives as an
        // exception caught below.
        if (x.XGBoosterCreate(nullptr, 0, &booster) != 0) return false;
        x.XGBoosterFree(booster);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quvenor::engine
