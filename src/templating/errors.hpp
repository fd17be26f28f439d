// Failures of the template language, named by the class names Jinja users know.
#pragma once

#include <string>

#include "core/errors.hpp"

namespace quvenor::templating {

// Base of the language's own failures. Carries the template name and line once known.
class TemplateError : public core::Error {
public:
    TemplateError(std::string kind, const std::string& message) : core::Error(std::move(kind), message) {}

    const std::string& template_name() const noexcept { return template_name_; }
    int lineno() const noexcept { return lineno_; }
    bool has_location() const noexcept { return lineno_ > 0; }
    // The first location set wins: it is the innermost place of the failure.
    void set_location(const std::string& name, int line) {
        if (has_location()) return;
        template_name_ = name;
        lineno_ = line;
    }

private:
    std::string template_name_;
    int lineno_ = 0;
};

class TemplateSyntaxError : public TemplateError {
public:
    TemplateSyntaxError(const std::string& message, const std::string& name, int line)
        : TemplateError("TemplateSyntaxError", message) {
        set_location(name, line);
    }

protected:
    TemplateSyntaxError(std::string kind, const std::string& message, const std::string& name, int line)
        : TemplateError(std::move(kind), message) {
        set_location(name, line);
    }
};

class TemplateAssertionError : public TemplateSyntaxError {
public:
    TemplateAssertionError(const std::string& message, const std::string& name, int line)
        : TemplateSyntaxError("TemplateAssertionError", message, name, line) {}
};

class TemplateRuntimeError : public TemplateError {
public:
    explicit TemplateRuntimeError(const std::string& message) : TemplateError("TemplateRuntimeError", message) {}

protected:
    TemplateRuntimeError(std::string kind, const std::string& message) : TemplateError(std::move(kind), message) {}
};

// An undefined value was used in a way that needs a value.
class UndefinedError : public TemplateRuntimeError {
public:
    explicit UndefinedError(const std::string& message) : TemplateRuntimeError("UndefinedError", message) {}
};

// A loader has no template of the name. The message is the name unless the loader says more.
class TemplateNotFound : public TemplateError {
public:
    explicit TemplateNotFound(const std::string& name) : TemplateNotFound(name, name) {}
    TemplateNotFound(const std::string& name, const std::string& message)
        : TemplateError("TemplateNotFound", message), name_(name) {}
    const std::string& name() const noexcept { return name_; }

protected:
    TemplateNotFound(std::string kind, const std::string& name, const std::string& message)
        : TemplateError(std::move(kind), message), name_(name) {}

private:
    std::string name_;
};

// None of several names was found.
class TemplatesNotFound : public TemplateNotFound {
public:
    TemplatesNotFound(const std::string& first_name, const std::string& message)
        : TemplateNotFound("TemplatesNotFound", first_name, message) {}
};

}  // namespace quvenor::templating
