#include "mod/kvz/XmlTree.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <exception>
#include <limits>

#include "mod/kvz/KvzFormat.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"

namespace {

constexpr int32_t kReadChunk = 64 * 1024;

std::string_view View(const xmlChar* s)
{
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool IsXmlWhiteSpace(std::string_view s)
{
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The parser keeps one global setup, made once before the first document.
void InitLibxml()
{
    static const bool initialized = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialized;
}

void IgnoreGenericError(void* /*ctx*/, const char* /*msg*/, ...) {}

struct TContextDeleter {
    void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Counts the attributes of each start tag in the raw text, across chunks, so that a tag with
// more than the format uses is refused before libxml2 parses it. Quoted values, comments,
// processing instructions and declarations are skipped; anything malformed is libxml2's to
// refuse.
class TStartTagScanner {
public:
    // False once a start tag has more than kMaxAttributesPerElement attributes.
    bool Feed(const char* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            const char c = data[i];
            switch (state_) {
            case TState::Text:
                if (c == '<')
                    state_ = TState::TagOpen;
                break;
            case TState::TagOpen:
                if (c == '!') {
                    state_ = TState::Declaration;
                    dashes_ = 0;
                    declarationLength_ = 0;
                } else if (c == '?' || c == '/') {
                    state_ = TState::Markup;
                } else {
                    state_ = TState::Tag;
                    attributes_ = 0;
                }
                break;
            case TState::Declaration:
                // "<!--" opens a comment, which ends only at "-->".
                if (++declarationLength_ <= 2 && c == '-' && ++dashes_ == 2) {
                    state_ = TState::Comment;
                    dashes_ = 0;
                } else if (c == '>') {
                    state_ = TState::Text;
                }
                break;
            case TState::Comment:
                if (c == '>' && dashes_ >= 2)
                    state_ = TState::Text;
                dashes_ = c == '-' ? dashes_ + 1 : 0;
                break;
            case TState::Markup:
                if (c == '>')
                    state_ = TState::Text;
                break;
            case TState::Tag:
                if (c == '"' || c == '\'') {
                    quote_ = c;
                    state_ = TState::Value;
                } else if (c == '=') {
                    if (++attributes_ > kvz::kMaxAttributesPerElement)
                        return false;
                } else if (c == '>') {
                    state_ = TState::Text;
                }
                break;
            case TState::Value:
                if (c == quote_)
                    state_ = TState::Tag;
                break;
            }
        }
        return true;
    }

private:
    enum class TState { Text, TagOpen, Declaration, Comment, Markup, Tag, Value };
    TState state_ = TState::Text;
    char quote_ = 0;
    int attributes_ = 0;
    int dashes_ = 0;
    int declarationLength_ = 0;
};

}  // namespace

// Receives libxml2's SAX signals. Nothing may be thrown through libxml2's frames: a refusal
// or a failure is recorded, the parser stopped, and the caller raises once libxml2 returns.
class TTreeBuilder {
public:
    explicit TTreeBuilder(TXmlTree& tree) : tree_(tree) {}

    void Parse(TStream& source);

private:
    static TTreeBuilder& Of(void* ctx) { return *static_cast<TTreeBuilder*>(ctx); }

    static void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                               const xmlChar* /*uri*/, int /*namespaceCount*/,
                               const xmlChar** /*namespaces*/, int attributeCount,
                               int /*defaulted*/, const xmlChar** attributes)
    {
        Of(ctx).Guard([&](TTreeBuilder& b) {
            b.StartElement(localname, prefix, attributeCount, attributes);
        });
    }
    static void OnEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                             const xmlChar* /*uri*/)
    {
        Of(ctx).Guard([&](TTreeBuilder& b) { b.EndElement(localname, prefix); });
    }
    static void OnCharacters(void* ctx, const xmlChar* ch, int len)
    {
        // Only the layout between elements.
        const std::string_view text(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
        if (len <= 0 || !IsXmlWhiteSpace(text))
            Of(ctx).Refuse();
    }
    static void OnEndDocument(void* ctx)
    {
        TTreeBuilder& b = Of(ctx);
        if (!b.open_.empty() || !b.rootSeen_)
            b.Refuse();
        else
            b.ended_ = true;
    }
    // A document type (stopped before its internal subset is read), a CDATA section, an entity
    // reference left in the content.
    static void OnInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        Of(ctx).Refuse();
    }
    static void OnCData(void* ctx, const xmlChar*, int) { Of(ctx).Refuse(); }
    static void OnReference(void* ctx, const xmlChar*) { Of(ctx).Refuse(); }
    static xmlEntityPtr OnGetEntity(void* /*ctx*/, const xmlChar* /*name*/) { return nullptr; }
    static void OnError(void* ctx, xmlErrorPtr error)
    {
        if (error && error->level >= XML_ERR_ERROR)
            Of(ctx).Refuse();
    }

    template <class F>
    void Guard(F f)
    {
        if (failed_)
            return;
        try {
            f(*this);
        } catch (...) {
            error_ = std::current_exception();
            Stop();
        }
    }
    void Refuse()
    {
        refused_ = true;
        Stop();
    }
    void Stop()
    {
        failed_ = true;
        if (ctxt_)
            xmlStopParser(ctxt_);
    }

    uint32_t Append(std::string_view text);
    void StartElement(const xmlChar* localname, const xmlChar* prefix, int attributeCount,
                      const xmlChar** attributes);
    void EndElement(const xmlChar* localname, const xmlChar* prefix);
    std::string QualifiedName(const xmlChar* localname, const xmlChar* prefix) const;

    TXmlTree& tree_;
    xmlParserCtxtPtr ctxt_ = nullptr;
    std::vector<uint32_t> open_;        // open elements, innermost last
    std::vector<uint32_t> pending_;     // ended elements waiting for their parent's end
    std::vector<size_t> pendingMarks_;  // per open element: where its children start
    bool rootSeen_ = false;
    bool ended_ = false;
    bool failed_ = false;
    bool refused_ = false;
    std::exception_ptr error_;
};

uint32_t TTreeBuilder::Append(std::string_view text)
{
    if (tree_.pool_.size() + text.size() > std::numeric_limits<uint32_t>::max()) {
        Refuse();
        return 0;
    }
    const auto offset = static_cast<uint32_t>(tree_.pool_.size());
    tree_.pool_ += text;
    return offset;
}

std::string TTreeBuilder::QualifiedName(const xmlChar* localname, const xmlChar* prefix) const
{
    std::string name(View(localname));
    if (prefix)
        name = std::string(View(prefix)) + ":" + name;
    return name;
}

void TTreeBuilder::StartElement(const xmlChar* localname, const xmlChar* prefix, int attributeCount,
                                const xmlChar** attributes)
{
    if (open_.size() >= static_cast<size_t>(kvz::kMaxElementDepth) ||
        static_cast<int64_t>(tree_.elements_.size()) >= kvz::kMaxElementCount ||
        static_cast<int64_t>(tree_.attributes_.size()) + attributeCount > kvz::kMaxAttributeCount ||
        (open_.empty() && rootSeen_))
        return Refuse();

    TXmlElement element;
    element.tree_ = &tree_;
    const std::string name = QualifiedName(localname, prefix);
    element.nameOffset_ = Append(name);
    element.nameLength_ = static_cast<uint32_t>(name.size());
    element.firstAttribute_ = static_cast<uint32_t>(tree_.attributes_.size());
    element.attributeCount_ = static_cast<uint32_t>(attributeCount);
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar* const* a = attributes + 5 * i;  // local name, prefix, URI, value, end
        const std::string attributeName = QualifiedName(a[0], a[1]);
        std::string_view value(reinterpret_cast<const char*>(a[3]),
                               static_cast<size_t>(a[4] - a[3]));
        // Without entity substitution libxml2 hands an ampersand on as "&#38;", for a tree
        // builder that parses values again; no other "&" can be in a value.
        std::string decoded;
        if (value.find('&') != std::string_view::npos) {
            for (size_t pos = 0; pos < value.size();) {
                if (value.compare(pos, 5, "&#38;") == 0) {
                    decoded += '&';
                    pos += 5;
                } else {
                    decoded += value[pos++];
                }
            }
            value = decoded;
        }
        TXmlTree::TAttribute attribute{};
        attribute.NameOffset = Append(attributeName);
        attribute.NameLength = static_cast<uint32_t>(attributeName.size());
        attribute.ValueOffset = Append(value);
        attribute.ValueLength = static_cast<uint32_t>(value.size());
        tree_.attributes_.push_back(attribute);
    }
    if (failed_)
        return;

    const auto index = static_cast<uint32_t>(tree_.elements_.size());
    tree_.elements_.push_back(element);
    if (open_.empty()) {
        tree_.root_ = index;
        rootSeen_ = true;
    }
    pendingMarks_.push_back(pending_.size());
    open_.push_back(index);
}

void TTreeBuilder::EndElement(const xmlChar* localname, const xmlChar* prefix)
{
    if (open_.empty())
        return Refuse();
    const uint32_t index = open_.back();
    TXmlElement& element = tree_.elements_[index];
    if (!AnsiSameText(element.GetName(), QualifiedName(localname, prefix)))
        return Refuse();
    const size_t mark = pendingMarks_.back();
    element.firstChild_ = static_cast<uint32_t>(tree_.children_.size());
    element.childCount_ = static_cast<uint32_t>(pending_.size() - mark);
    tree_.children_.insert(tree_.children_.end(), pending_.begin() + static_cast<ptrdiff_t>(mark),
                           pending_.end());
    pending_.resize(mark);
    pendingMarks_.pop_back();
    open_.pop_back();
    pending_.push_back(index);
}

void TTreeBuilder::Parse(TStream& source)
{
    InitLibxml();
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &OnStartElement;
    sax.endElementNs = &OnEndElement;
    sax.characters = &OnCharacters;
    sax.ignorableWhitespace = &OnCharacters;
    sax.endDocument = &OnEndDocument;
    sax.internalSubset = &OnInternalSubset;
    sax.cdataBlock = &OnCData;
    sax.reference = &OnReference;
    sax.getEntity = &OnGetEntity;
    sax.serror = &OnError;

    // Some refusals (a broken encoding) go to libxml2's generic error channel, which prints
    // them: silenced for this parse, the refusal itself is reported by the parser's state.
    const xmlGenericErrorFunc oldErrorFunc = xmlGenericError;
    void* const oldErrorContext = xmlGenericErrorContext;
    xmlSetGenericErrorFunc(nullptr, &IgnoreGenericError);
    struct TRestore {
        xmlGenericErrorFunc Func;
        void* Context;
        ~TRestore() { xmlSetGenericErrorFunc(Context, Func); }
    } restore{oldErrorFunc, oldErrorContext};

    std::unique_ptr<xmlParserCtxt, TContextDeleter> ctxt(
        xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr));
    if (!ctxt)
        throw std::bad_alloc();
    ctxt_ = ctxt.get();
    // No entity substitution, no DTD loading, no "huge" limits: the defaults, without network.
    xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET);

    std::unique_ptr<char[]> buffer(new char[kReadChunk]);
    TStartTagScanner scanner;
    for (;;) {
        const int32_t n = source.Read(buffer.get(), kReadChunk);
        if (n < 0)
            throw EReadError("Stream read error");
        if (n == 0 || failed_)
            break;
        if (!scanner.Feed(buffer.get(), static_cast<size_t>(n))) {
            Refuse();
            break;
        }
        xmlParseChunk(ctxt_, buffer.get(), n, 0);
        if (failed_)
            break;
    }
    if (!failed_)
        xmlParseChunk(ctxt_, nullptr, 0, 1);
    if (error_)
        std::rethrow_exception(error_);
    if (refused_ || !ended_ || !ctxt_->wellFormed || !ctxt_->nsWellFormed)
        throw Exception(kXmlParsingError);
}

std::unique_ptr<TXmlTree> TXmlTree::Parse(TStream& source)
{
    std::unique_ptr<TXmlTree> tree(new TXmlTree());
    TTreeBuilder(*tree).Parse(source);
    tree->pool_.shrink_to_fit();
    return tree;
}

std::string_view TXmlElement::GetName() const
{
    return tree_->Text(nameOffset_, nameLength_);
}

void TXmlElement::CheckName(std::string_view expected) const
{
    if (!AnsiSameText(GetName(), expected))
        throw Exception(Format("Element \"%.*s\" found instead of expected \"%.*s\".",
                               static_cast<int>(GetName().size()), GetName().data(),
                               static_cast<int>(expected.size()), expected.data()));
}

std::string_view TXmlElement::GetAttributeName(int index) const
{
    OX_ASSERT(index >= 0 && index < GetAttributeCount());
    const auto& a = tree_->attributes_[firstAttribute_ + static_cast<uint32_t>(index)];
    return tree_->Text(a.NameOffset, a.NameLength);
}

std::string_view TXmlElement::GetAttributeValue(int index) const
{
    OX_ASSERT(index >= 0 && index < GetAttributeCount());
    const auto& a = tree_->attributes_[firstAttribute_ + static_cast<uint32_t>(index)];
    return tree_->Text(a.ValueOffset, a.ValueLength);
}

bool TXmlElement::FindAttribute(std::string_view name, std::string_view& value) const
{
    for (int i = 0; i < GetAttributeCount(); ++i) {
        if (AnsiSameText(GetAttributeName(i), name)) {
            value = GetAttributeValue(i);
            return true;
        }
    }
    value = {};
    return false;
}

std::string_view TXmlElement::GetAttribute(std::string_view name) const
{
    std::string_view value;
    if (!FindAttribute(name, value))
        throw Exception(Format("Attribute \"%.*s\" of element \"%.*s\" is missing.",
                               static_cast<int>(name.size()), name.data(),
                               static_cast<int>(GetName().size()), GetName().data()));
    return value;
}

const TXmlElement* TXmlElement::FindChild(std::string_view name) const
{
    for (int i = 0; i < GetChildCount(); ++i)
        if (AnsiSameText(GetChildren(i).GetName(), name))
            return &GetChildren(i);
    return nullptr;
}

const TXmlElement& TXmlElement::GetChild(std::string_view name) const
{
    const TXmlElement* child = FindChild(name);
    if (!child)
        throw Exception(Format("Element \"%.*s\" not found in parent element \"%.*s\".",
                               static_cast<int>(name.size()), name.data(),
                               static_cast<int>(GetName().size()), GetName().data()));
    return *child;
}

const TXmlElement& TXmlElement::GetChildren(int index) const
{
    OX_ASSERT(index >= 0 && index < GetChildCount());
    return tree_->elements_[tree_->children_[firstChild_ + static_cast<uint32_t>(index)]];
}
