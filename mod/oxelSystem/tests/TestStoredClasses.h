#pragma once
// Stored-object classes of the tests: a document with two fields of its own, a service and a
// registered class that is not a stored object.

#include <string>

#include "mod/oxelSystem/StoredObjects.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"

class TTestDocument : public TStoredObject {
    OX_CLASS(TTestDocument, TStoredObject);

public:
    void SetText(const std::string& text)
    {
        Text = text;
        Changed();
    }

    std::string Text;
    int32_t Count = 0;

protected:
    void SaveDataInternal(TBagWriter& writer) const override
    {
        TStoredObject::SaveDataInternal(writer);
        writer.WriteFormat(1);
        writer.WriteString(Text, "Text");
        writer.WriteInteger(Count, "Count");
    }
    void LoadDataInternal(TBagReader& reader) override
    {
        TStoredObject::LoadDataInternal(reader);
        CheckFormat(reader.ReadFormat() <= 1);
        SetText(reader.ReadString());  // notifies through the modify block
        Count = reader.ReadInteger();
    }
};

// Not registered: its own class information, but unknown to the registry.
class TTestOtherDocument : public TStoredObject {
    OX_CLASS(TTestOtherDocument, TStoredObject);
};

class TTestRunner : public TService {
    OX_CLASS(TTestRunner, TService);

public:
    void Run(const TServiceContext& context, std::atomic<bool>& started) override
    {
        started = true;
        LastPrefix = context.LogPrefix;
    }
    std::string LastPrefix;
};

class TTestPlainThing : public TObject {
    OX_CLASS(TTestPlainThing, TObject);
};
