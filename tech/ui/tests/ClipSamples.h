#pragma once
// Two small storable classes for the clipboard tests: a payload of one must not paste as the
// other.

#include <cstdint>
#include <string>

#include "tech/bag/Bag.h"

class TClipNote : public TObject, public IStorable {
    OX_CLASS(TClipNote, TObject);

public:
    std::string Text;
    int32_t Number = 0;

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};

class TClipMark : public TObject, public IStorable {
    OX_CLASS(TClipMark, TObject);

public:
    std::string Text;

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};
