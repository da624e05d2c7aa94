#pragma once
// Sets an environment variable for the scope (null removes it) and puts the old value back.

#include <stdlib.h>

#include <string>

class TEnvOverride {
public:
    TEnvOverride(const char* name, const char* value) : name_(name)
    {
        if (const char* old = ::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~TEnvOverride()
    {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    TEnvOverride(const TEnvOverride&) = delete;
    TEnvOverride& operator=(const TEnvOverride&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};
