#pragma once
// The payload of objects dragged out of a navigator window, which windows of many libraries
// accept: it travels as a bag under its class's MIME type.

#include "mod/oxelSystem/ObjectHeaders.h"
#include "tech/bag/BagProcessor.h"
#include "tech/ClassReg/MetaClass.h"

// The objects dragged out of a navigator window: copies of their headers. The source window is
// the drop event's source (in-process drags only).
class TNavigatorDragObject : public TObject, public IStorable {
    OX_CLASS(TNavigatorDragObject, TObject);

public:
    ToxCatalog Catalog;

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};
