// Module libraries register their classes from their init function, which runs inside
// SafeLoadPackage's error handling: a library whose registration fails is reported, stays
// loaded with the classes it registered so far, and the process goes on.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/ProcessUtils.h"
#include "testing/ExceptionMessage.h"

TEST(ModuleInit, AModuleWhoseInitFailsStaysLoadedAndWhatItRegisteredWorks)
{
    const std::string path = OX_FAILING_MODULE;
    ASSERT_FALSE(ClassRegistry().ClassExists("ModuleFirst"));

    const std::string message = MessageOf([&] { SafeLoadPackage(path); });
    EXPECT_EQ(message.rfind("Ошибка при загрузке модуля \"" + path + "\": ", 0), 0u) << message;
    EXPECT_NE(message.find("ModuleSecond"), std::string::npos) << message;

    TModuleHandle loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr) << "the library stays loaded";
    if (loaded)
        ::dlclose(loaded);
    EXPECT_EQ(FindLoadedLibrary(path.substr(path.rfind('/') + 1)), path);

    std::unique_ptr<TObject> first =
        ClassRegistry().CreateObject("ModuleFirst", TObject::StaticClass());
    EXPECT_EQ(first->ClassName(), "TModuleFirst");
    EXPECT_FALSE(ClassRegistry().ClassExists("ModuleSecond"));

    // Loaded again, it runs no step twice.
    EXPECT_NE(SafeLoadPackage(path), nullptr);
}
