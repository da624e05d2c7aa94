#include "mod/kvz/XmlTree.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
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

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsXmlWhiteSpace(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), IsXmlBlank);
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

// The encoding an XML declaration ("xml version=... ?" without its "<?" and ">") names, when it
// is one read as UTF-8; a declaration without one leaves the text UTF-8.
bool DeclaresUtf8(std::string_view declaration)
{
    const size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return true;
    size_t pos = at + 8;
    const auto skipBlanks = [&] {
        while (pos < declaration.size() && IsXmlBlank(declaration[pos]))
            ++pos;
    };
    skipBlanks();
    if (pos >= declaration.size() || declaration[pos] != '=')
        return false;
    ++pos;
    skipBlanks();
    if (pos >= declaration.size() || (declaration[pos] != '"' && declaration[pos] != '\''))
        return false;
    const size_t end = declaration.find(declaration[pos], pos + 1);
    if (end == std::string_view::npos)
        return false;
    const std::string_view name = declaration.substr(pos + 1, end - pos - 1);
    return AnsiSameText(name, "UTF-8") || AnsiSameText(name, "UTF8") ||
           AnsiSameText(name, "US-ASCII") || AnsiSameText(name, "ASCII");
}

// Counts the attributes of each start tag in the raw text, across reads, so that a tag with
// more than the format uses is refused before libxml2 parses it. The text is cut where libxml2
// cuts it: an instruction ends at "?>", a comment at "-->", a CDATA section at "]]>", an end
// tag at ">", and quotes open values only inside start tags; where the two could part, libxml2
// has met an error and stops. Counting bytes holds for UTF-8 alone, so any other encoding,
// declared or told by the first bytes, is refused here, and so is a document type, which the
// tree refuses anyway. Namespace declarations are counted the same way, for as long as they
// are in scope.
class TStartTagScanner {
public:
    // False once the text is refused.
    bool Feed(const char* data, size_t size)
    {
        // UTF-16 without a byte order mark holds zero bytes, which UTF-8 text never does.
        if (std::memchr(data, '\0', size))
            return false;
        const char* const end = data + size;
        for (const char* p = data; p < end;) {
            // Text and values, most of the bytes, are skipped to their next mark.
            if (state_ == TState::Text || state_ == TState::Value) {
                const char mark = state_ == TState::Text ? '<' : quote_;
                p = static_cast<const char*>(std::memchr(p, mark, static_cast<size_t>(end - p)));
                if (!p)
                    break;
            }
            if (!Step(*p++))
                return false;
        }
        return true;
    }

private:
    // libxml2 sniffs UTF-16, UCS-4 and EBCDIC from the first bytes; none of them starts with
    // "<" or a blank as UTF-8 does.
    bool Step(char c)
    {
        switch (state_) {
        case TState::Start:
            if (c == kBom[0]) {
                state_ = TState::Bom;
                matched_ = 1;
                return true;
            }
            return First(c);
        case TState::Bom:
            if (c != kBom[matched_])
                return false;
            if (++matched_ == sizeof kBom - 1)
                state_ = TState::First;
            return true;
        case TState::First:
            return First(c);
        case TState::Text:
            if (c == '<')
                Open(false);
            return true;
        case TState::TagOpen:
            if (c == '?') {
                state_ = TState::Instruction;
                question_ = false;
                declaration_.clear();
                inDeclaration_ = atStart_;
            } else if (c == '!') {
                state_ = TState::Bang;
            } else if (c == '/') {
                state_ = TState::EndTag;
            } else {
                state_ = TState::Tag;
                attributes_ = 0;
                tagNamespaces_ = 0;
                matched_ = 0;
                slash_ = false;
            }
            return true;
        case TState::Bang:
            // "<!--" or "<![CDATA["; a document type or anything else is refused.
            if (c == '-') {
                state_ = TState::CommentOpen;
            } else if (c == kCdata[0]) {
                state_ = TState::CdataOpen;
                matched_ = 1;
            } else {
                return false;
            }
            return true;
        case TState::CommentOpen:
            if (c != '-')
                return false;
            state_ = TState::Comment;
            run_ = 0;
            return true;
        case TState::CdataOpen:
            if (c != kCdata[matched_])
                return false;
            if (++matched_ == sizeof kCdata - 1) {
                state_ = TState::CData;
                run_ = 0;
            }
            return true;
        case TState::Comment:
            return EndAfterRun(c, '-');
        case TState::CData:
            return EndAfterRun(c, ']');
        case TState::Instruction:
            return InInstruction(c);
        case TState::EndTag:
            if (c == '>') {
                state_ = TState::Text;
                CloseElement();
            }
            return true;
        case TState::Tag:
            return InTag(c);
        case TState::Value:
            if (c == quote_)
                state_ = TState::Tag;
            return true;
        }
        return true;
    }

    bool InTag(char c)
    {
        const bool slash = slash_;
        slash_ = c == '/';
        if (c == '"' || c == '\'') {
            quote_ = c;
            state_ = TState::Value;
            matched_ = 0;
            return true;
        }
        if (c == '=' && ++attributes_ > kvz::kMaxAttributesPerElement)
            return false;
        if (c == '>') {
            state_ = TState::Text;
            if (!slash)
                OpenElement();
            return true;
        }
        // Every "xmlns" outside the values: a declaration, or more than there are.
        matched_ = c == kXmlns[matched_] ? matched_ + 1 : (c == kXmlns[0] ? 1 : 0);
        if (matched_ == sizeof kXmlns - 1) {
            matched_ = 0;
            ++tagNamespaces_;
            if (inScope_ + tagNamespaces_ > kvz::kMaxNamespacesInScope)
                return false;
        }
        return true;
    }

    // The declarations of an element stay in scope until its end tag; an end tag always ends
    // the innermost open element, or libxml2 stops.
    void OpenElement()
    {
        ++depth_;
        if (tagNamespaces_ > 0) {
            scopes_.push_back({depth_, tagNamespaces_});
            inScope_ += tagNamespaces_;
        }
    }
    void CloseElement()
    {
        if (!scopes_.empty() && scopes_.back().Depth == depth_) {
            inScope_ -= scopes_.back().Namespaces;
            scopes_.pop_back();
        }
        if (depth_ > 0)
            --depth_;
    }

    bool First(char c)
    {
        if (c == '<')
            Open(true);
        else if (IsXmlBlank(c))
            state_ = TState::Text;
        else
            return false;
        return true;
    }

    void Open(bool atStart)
    {
        state_ = TState::TagOpen;
        atStart_ = atStart;
    }

    // Comments end at "-->", CDATA sections at "]]>".
    bool EndAfterRun(char c, char mark)
    {
        if (c == '>' && run_ >= 2)
            state_ = TState::Text;
        run_ = c == mark ? run_ + 1 : 0;
        return true;
    }

    // Only an instruction that opens the text can be the XML declaration, whose encoding
    // libxml2 follows.
    bool InInstruction(char c)
    {
        if (c == '>' && question_) {
            state_ = TState::Text;
            if (inDeclaration_ && !DeclaresUtf8(declaration_))
                return false;
            return true;
        }
        question_ = c == '?';
        if (inDeclaration_) {
            if (declaration_.size() >= kMaxDeclaration)
                return false;
            declaration_ += c;
            if (declaration_.size() == 4 &&
                (declaration_.compare(0, 3, "xml") != 0 || !IsXmlBlank(c)))
                inDeclaration_ = false;
        }
        return true;
    }

    static constexpr char kBom[] = "\xEF\xBB\xBF";
    static constexpr char kCdata[] = "[CDATA[";
    static constexpr char kXmlns[] = "xmlns";
    static constexpr size_t kMaxDeclaration = 1024;

    enum class TState {
        Start,
        Bom,
        First,
        Text,
        TagOpen,
        Bang,
        CommentOpen,
        CdataOpen,
        Comment,
        CData,
        Instruction,
        EndTag,
        Tag,
        Value
    };
    TState state_ = TState::Start;
    bool atStart_ = false;
    bool question_ = false;
    bool inDeclaration_ = false;
    char quote_ = 0;
    size_t matched_ = 0;
    int run_ = 0;
    int attributes_ = 0;
    std::string declaration_;
    bool slash_ = false;
    int tagNamespaces_ = 0;
    // Open elements, and those of them that declare namespaces (at most as many as may be
    // in scope).
    struct TScope {
        int64_t Depth;
        int Namespaces;
    };
    int64_t depth_ = 0;
    int inScope_ = 0;
    std::vector<TScope> scopes_;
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
