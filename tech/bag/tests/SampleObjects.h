#pragma once
// Sample storable classes: a polymorphic shape family, a class outside it, a small sample
// for golden bytes and a drawing that uses every element type.

#include <memory>
#include <string>
#include <vector>

#include "tech/bag/Bag.h"

struct SampleCounters {
    static inline int Constructed = 0;
};

class TShape : public TObject, public IStorable {
    OX_CLASS(TShape, TObject);

public:
    TShape() { ++SampleCounters::Constructed; }
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
    std::string Name;
};

class TCircle : public TShape {
    OX_CLASS(TCircle, TShape);

public:
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
    int32_t Radius = 0;
};

// Format 2 added Color; format 1 bags read with the default.
class TSquare : public TShape {
    OX_CLASS(TSquare, TShape);

public:
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
    int32_t Side = 0;
    uint8_t Color = 7;
};

class TNotAShape : public TObject, public IStorable {
    OX_CLASS(TNotAShape, TObject);

public:
    TNotAShape() { ++SampleCounters::Constructed; }
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};

// Format element, an integer, a string and a nested polymorphic object.
class TSample : public TObject, public IStorable {
    OX_CLASS(TSample, TObject);

public:
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
    int32_t A = 0;
    std::string S;
    std::unique_ptr<TShape> Shape;
};

class TDrawing : public TObject, public IStorable {
    OX_CLASS(TDrawing, TObject);

public:
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;

    std::string Title;
    int32_t Count = 0;
    uint32_t Flags = 0;
    int64_t Big = 0;
    std::vector<std::string> Tags;
    uint8_t Kind = 0;
    uint16_t Code = 0;
    bool Visible = false;
    double Ratio = 0;
    float Scale = 0;
    std::string Data;  // written as a binary element
    int64_t Owner = 0;
    int64_t Who = 0;
    TDateTime When = 0;
    std::vector<int32_t> Points;
    std::string MetaNote;  // inside a nested bag written with WriteObject
    std::vector<std::unique_ptr<TShape>> Shapes;
};

// A class that is not storable.
class TPlain : public TObject {
    OX_CLASS(TPlain, TObject);
};

// A sample with A 7, S "Hi" and the shape given, else a circle "c" of radius 3.
std::unique_ptr<TSample> MakeSample(std::unique_ptr<TShape> shape = nullptr);

// A drawing with n points and max(2, n/100) shapes.
std::unique_ptr<TDrawing> MakeDrawing(int points);
