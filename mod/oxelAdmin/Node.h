#pragma once
// The stored object that describes a node: where clients reach the services it runs and how
// many services the kernel may place on it. The services themselves are its children.

#include <cstdint>
#include <string>
#include <vector>

#include "mod/oxelSystem/StoredObjects.h"

// The address that clients read as "the kernel's own process" (compared without regard to
// case): they keep the connection they have.
inline constexpr char kKernelNodeAddress[] = "<kernel>";

class TNode : public TStoredObject {
    OX_CLASS(TNode, TStoredObject);

public:
    TNode() = default;

    const std::string& Address() const { return address_; }
    void SetAddress(const std::string& address);
    const std::vector<std::string>& ConnectParams() const { return connectParams_; }
    void SetConnectParams(const std::vector<std::string>& params);
    // Copies the connection parameters into list.
    void GetConnectParams(std::vector<std::string>& list) const { list = connectParams_; }
    // 0: no limit.
    int32_t MaxServiceCount() const { return maxServiceCount_; }
    // A negative count is a programming error.
    void SetMaxServiceCount(int32_t count);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    std::string address_;
    std::vector<std::string> connectParams_;
    int32_t maxServiceCount_ = 0;
};
