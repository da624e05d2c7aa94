<?xml version="1.0" encoding="utf-8"?>
<!-- Shows the test.xml of a kvz file as a web page: sections, questions with their answers and
     modifiers, and the test's profiles. The HTML export and printing run it with imageDir (the
     folder of the pictures, already escaped for a URL) and title. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="utf-8" doctype-public="-//W3C//DTD HTML 4.01//EN"/>

  <xsl:param name="imageDir" select="'images'"/>
  <xsl:param name="title"/>
  <xsl:variable name="cellSpacing" select="10"/>

  <xsl:template match="text()"/>

  <xsl:template match="/oxelTest">
    <html>
      <head>
        <title><xsl:value-of select="$title"/></title>
        <style type="text/css">
          <xsl:comment>
body { background: white; color: black }
img { vertical-align: middle; margin: 0.25em }
.sectionHeader { width: 100%; margin-top: 2em; margin-bottom: 2em; font-family: sans-serif; font-weight: bold; border-bottom: solid black }
.questionHeader { font-size: smaller; width: 100%; margin-top: 2em; border-collapse: collapse }
.disabled { text-decoration: line-through }
@media screen {
  .enabled { background: #D3D3D3 }
  .disabled { background: #FFB6C1 }
  .cell { border-color: #C0C0C0 }
}
@media print {
  .enabled, .disabled { border-top: 1px solid black; border-bottom: 1px solid black }
  .cell { border-color: black }
}
.questionProperty, .modifierProperty, .profileProperty { font-weight: bold }
.questionContent, .choiceList { margin-top: 0.25em; margin-bottom: 0 }
.choice { margin-top: 0.5em; margin-bottom: 0.5em }
.correct { list-style-type: disc }
.incorrect { list-style-type: circle }
.patternItem { list-style-type: none; margin-top: 0.5em; margin-bottom: 0.5em }
.pattern { font-family: monospace; font-weight: bold }
.patternProperty { font-size: smaller; font-style: italic }
.cell { border-style: solid; border-width: 1px; padding: 0.25em }
.sequenceNumber { font-style: italic; text-align: right }
.modifier { margin-top: 1em; margin-bottom: 1em; border-collapse: collapse }
.modifierHeader { font-size: smaller; font-weight: bold }
.boxless { border-bottom: 1px solid black }
.modifierBox { border: 1px solid black; padding: 0.25em }
.modifierLine { font-size: smaller }
.profiles { margin-top: 2em; text-align: center; font-family: sans-serif; font-size: larger; font-weight: bold }
.profileTitle { margin-top: 2em; margin-bottom: 0.25em; font-family: sans-serif; font-weight: bold }
.profile { border-collapse: collapse }
.profilePart { font-size: smaller; font-weight: bold; text-align: center }
.profileLeft { vertical-align: top; text-align: right }
.profilePart, .profileLeft, .profileRight { border: 1px solid black; padding: 0.25em }
.profileCaption { font-style: italic }
.plainList { list-style-type: none; margin: 0; padding: 0 }
</xsl:comment>
        </style>
      </head>
      <body>
        <xsl:apply-templates select="section | profiles"/>
        <xsl:if test="not(profiles) and not(.//question) and not(section//modifier)">
          <p/>
        </xsl:if>
      </body>
    </html>
  </xsl:template>

  <!-- The titles from the outermost section below the root down to this one. -->
  <xsl:template name="sectionPath">
    <xsl:for-each select="ancestor-or-self::section[ancestor::section]">
      <xsl:if test="position() &gt; 1">
        <xsl:text> / </xsl:text>
      </xsl:if>
      <xsl:choose>
        <xsl:when test="@title = ''">&lt;безымянный&gt;</xsl:when>
        <xsl:otherwise><xsl:value-of select="@title"/></xsl:otherwise>
      </xsl:choose>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="kindName">
    <xsl:param name="type"/>
    <xsl:choose>
      <xsl:when test="$type = 'select'">с выбором ответа</xsl:when>
      <xsl:when test="$type = 'input'">с вводом ответа</xsl:when>
      <xsl:when test="$type = 'match'">на соответствие</xsl:when>
      <xsl:when test="$type = 'order'">на упорядочение</xsl:when>
      <xsl:when test="$type = 'classify'">на классификацию</xsl:when>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="section">
    <xsl:if test="(questions or modifiers) and ancestor::section">
      <table class="sectionHeader">
        <tr><td><xsl:call-template name="sectionPath"/></td></tr>
      </table>
    </xsl:if>
    <xsl:apply-templates select="modifiers"/>
    <xsl:apply-templates select="questions/question | sections/section"/>
  </xsl:template>

  <xsl:template match="modifiers">
    <xsl:apply-templates select="modifier"/>
  </xsl:template>

  <xsl:template match="question">
    <xsl:variable name="state">
      <xsl:choose>
        <xsl:when test="@enabled = 'false'">disabled</xsl:when>
        <xsl:otherwise>enabled</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="path">
      <xsl:for-each select="ancestor::section[1]"><xsl:call-template name="sectionPath"/></xsl:for-each>
    </xsl:variable>
    <table class="questionHeader">
      <tr>
        <td class="{$state}">
          <xsl:text>Вопрос </xsl:text>
          <xsl:call-template name="kindName"><xsl:with-param name="type" select="@type"/></xsl:call-template>
          <xsl:text> &#160;&#160;Вес: </xsl:text>
          <span class="questionProperty"><xsl:value-of select="@weight"/></span>
          <xsl:if test="$path != ''">
            <xsl:text> &#160;&#160;Раздел: </xsl:text>
            <span class="questionProperty"><xsl:value-of select="$path"/></span>
          </xsl:if>
          <xsl:if test="labels">
            <xsl:text> &#160;&#160;Метки:</xsl:text>
            <span class="questionProperty">
              <xsl:for-each select="labels/label">
                <xsl:text> &#160;&#160;</xsl:text>
                <xsl:value-of select="@value"/>
              </xsl:for-each>
            </span>
          </xsl:if>
        </td>
        <td class="{$state}" align="right">
          <xsl:text>Код: </xsl:text>
          <span class="questionProperty"><xsl:value-of select="@id"/></span>
        </td>
      </tr>
    </table>
    <p class="questionContent"><xsl:apply-templates select="content"/></p>
    <xsl:apply-templates select="choices | patterns | pairs | sequence
        | distractors[not(preceding-sibling::pairs or preceding-sibling::sequence)]
        | categories | modifiers"/>
  </xsl:template>

  <xsl:template match="content">
    <xsl:choose>
      <xsl:when test="text[normalize-space(@value) != ''] or img or br">
        <xsl:apply-templates select="*"/>
      </xsl:when>
      <xsl:otherwise>&#160;</xsl:otherwise>
    </xsl:choose>
  </xsl:template>
  <xsl:template match="content/text"><xsl:value-of select="@value"/></xsl:template>
  <xsl:template match="content/img">
    <img src="{concat($imageDir, '/', substring-after(@src, '/'))}" alt=""/>
  </xsl:template>
  <xsl:template match="content/br"><br/></xsl:template>

  <xsl:template match="choices">
    <ul class="choiceList"><xsl:apply-templates select="choice"/></ul>
  </xsl:template>
  <xsl:template match="choice">
    <li>
      <xsl:attribute name="class">
        <xsl:choose>
          <xsl:when test="@correct = 'true'">correct choice</xsl:when>
          <xsl:otherwise>incorrect choice</xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
      <xsl:apply-templates select="content"/>
    </li>
  </xsl:template>

  <xsl:template match="patterns">
    <ul><xsl:apply-templates select="pattern"/></ul>
  </xsl:template>
  <xsl:template match="pattern">
    <li class="patternItem">
      <span class="pattern"><xsl:value-of select="@value"/></span>
      <xsl:if test="@type = 'regexp'">
        <span class="patternProperty"><xsl:text> &#160;&#160;Регулярное выражение</xsl:text></span>
      </xsl:if>
      <xsl:if test="@precision != '0'">
        <span class="patternProperty"><xsl:text> &#160;&#160;&#177;</xsl:text><xsl:value-of select="@precision"/></span>
      </xsl:if>
      <xsl:if test="@quality != 1">
        <span class="patternProperty"><xsl:text> &#160;&#160;</xsl:text><xsl:value-of select="round(@quality * 100)"/>%</span>
      </xsl:if>
    </li>
  </xsl:template>

  <xsl:template match="pairs | sequence">
    <table cellspacing="{$cellSpacing}">
      <xsl:apply-templates select="pair | sequenceItem"/>
      <xsl:if test="../distractors">
        <tr><td>&#160;</td><td>&#160;</td></tr>
        <xsl:apply-templates select="../distractors/distractor"/>
      </xsl:if>
    </table>
  </xsl:template>
  <xsl:template match="pair">
    <tr>
      <td class="cell"><xsl:apply-templates select="baseItem/content"/></td>
      <td class="cell"><xsl:apply-templates select="matchingItem/content"/></td>
    </tr>
  </xsl:template>
  <xsl:template match="sequenceItem">
    <tr>
      <td class="sequenceNumber"><xsl:value-of select="count(preceding-sibling::sequenceItem) + 1"/>.</td>
      <td class="cell"><xsl:apply-templates select="content"/></td>
    </tr>
  </xsl:template>
  <xsl:template match="distractors">
    <table cellspacing="{$cellSpacing}"><xsl:apply-templates select="distractor"/></table>
  </xsl:template>
  <xsl:template match="distractor">
    <tr><td/><td class="cell"><xsl:apply-templates select="content"/></td></tr>
  </xsl:template>

  <xsl:template match="categories">
    <table cellspacing="{$cellSpacing}">
      <xsl:apply-templates select="category/categoryTitle | category/categoryItems/categoryItem"/>
    </table>
  </xsl:template>
  <xsl:template match="categoryTitle">
    <tr><td class="cell"><xsl:apply-templates select="content"/></td><td/></tr>
  </xsl:template>
  <xsl:template match="categoryItem">
    <tr><td/><td class="cell"><xsl:apply-templates select="content"/></td></tr>
  </xsl:template>

  <xsl:template match="modifier">
    <table class="modifier">
      <tr>
        <td>
          <xsl:attribute name="class">
            <xsl:if test="@type != 'setNegativeChoiceContent' and @type != 'script'">boxless </xsl:if>
            <xsl:text>modifierHeader</xsl:text>
          </xsl:attribute>
          <xsl:choose>
            <xsl:when test="@type = 'suppressSingleChoiceHint'">Запрет подсказки о единственном верном ответе</xsl:when>
            <xsl:when test="@type = 'addNegativeChoice'">Добавление варианта "Верных ответов нет"</xsl:when>
            <xsl:when test="@type = 'setNegativeChoiceContent'">Изменение текста варианта "Верных ответов нет"</xsl:when>
            <xsl:when test="@type = 'shuffleChoices'">Перемешивание вариантов ответов</xsl:when>
            <xsl:when test="@type = 'setEvaluationModel'">Настройка модели оценивания</xsl:when>
            <xsl:when test="@type = 'setWeight'">Изменение веса вопроса</xsl:when>
            <xsl:when test="@type = 'script'">Сценарий</xsl:when>
          </xsl:choose>
        </td>
      </tr>
      <xsl:choose>
        <xsl:when test="@type = 'setNegativeChoiceContent'">
          <tr><td class="modifierBox"><xsl:apply-templates select="content"/></td></tr>
        </xsl:when>
        <xsl:when test="@type = 'setEvaluationModel'">
          <tr>
            <td class="modifierLine">
              <xsl:text>Оценивание: </xsl:text>
              <span class="modifierProperty">
                <xsl:choose>
                  <xsl:when test="@newEvaluationModel = 'dichotomic'">Жесткое</xsl:when>
                  <xsl:when test="@newEvaluationModel = 'lax'">Мягкое</xsl:when>
                </xsl:choose>
              </span>
              <xsl:if test="applyTo">
                <xsl:text> &#160;&#160;Применять к вопросам: </xsl:text>
                <span class="modifierProperty">
                  <xsl:for-each select="applyTo/questionType">
                    <xsl:if test="position() &gt; 1">, </xsl:if>
                    <xsl:call-template name="kindName"><xsl:with-param name="type" select="@value"/></xsl:call-template>
                  </xsl:for-each>
                </span>
              </xsl:if>
            </td>
          </tr>
        </xsl:when>
        <xsl:when test="@type = 'setWeight'">
          <tr>
            <td class="modifierLine">
              <xsl:text>Новый вес: </xsl:text>
              <span class="modifierProperty"><xsl:value-of select="@newWeight"/></span>
            </td>
          </tr>
        </xsl:when>
        <xsl:when test="@type = 'script'">
          <tr>
            <td class="modifierBox">
              <xsl:choose>
                <xsl:when test="script[normalize-space(@line) != '']">
                  <pre><xsl:for-each select="script"><xsl:if test="position() &gt; 1"><xsl:text>&#10;</xsl:text></xsl:if><xsl:value-of select="@line"/></xsl:for-each></pre>
                </xsl:when>
                <xsl:otherwise>&#160;</xsl:otherwise>
              </xsl:choose>
            </td>
          </tr>
        </xsl:when>
      </xsl:choose>
    </table>
  </xsl:template>

  <xsl:template match="profiles">
    <p class="profiles">Профили тестирования</p>
    <xsl:apply-templates select="profile"/>
  </xsl:template>

  <xsl:template name="partRow">
    <xsl:param name="caption"/>
    <tr><td class="profilePart" colspan="2"><xsl:value-of select="$caption"/></td></tr>
  </xsl:template>
  <xsl:template name="propertyRow">
    <xsl:param name="caption"/>
    <xsl:param name="body"/>
    <tr>
      <td class="profileLeft profileCaption"><xsl:value-of select="$caption"/></td>
      <td class="profileRight"><xsl:copy-of select="$body"/></td>
    </tr>
  </xsl:template>
  <!-- A property row listing the captions of the items that apply; none: no row. -->
  <xsl:template name="listRow">
    <xsl:param name="caption"/>
    <xsl:param name="items"/>
    <xsl:if test="string($items) != ''">
      <xsl:call-template name="propertyRow">
        <xsl:with-param name="caption" select="$caption"/>
        <xsl:with-param name="body"><ul class="plainList"><xsl:copy-of select="$items"/></ul></xsl:with-param>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template match="profile">
    <p class="profileTitle"><xsl:value-of select="@title"/></p>
    <table class="profile">
      <xsl:call-template name="partRow"><xsl:with-param name="caption" select="'Параметры'"/></xsl:call-template>
      <xsl:apply-templates select="questionSelection"/>
      <xsl:apply-templates select="sessionOptions"/>
      <xsl:if test="modifiers">
        <xsl:call-template name="propertyRow">
          <xsl:with-param name="caption" select="'Модификаторы'"/>
          <xsl:with-param name="body"><xsl:apply-templates select="modifiers/modifier"/></xsl:with-param>
        </xsl:call-template>
      </xsl:if>
      <xsl:apply-templates select="testResults"/>
      <xsl:apply-templates select="markScale"/>
    </table>
  </xsl:template>

  <xsl:template match="questionSelection">
    <xsl:call-template name="listRow">
      <xsl:with-param name="caption" select="'Выбор вопросов'"/>
      <xsl:with-param name="items">
        <li>
          <xsl:choose>
            <xsl:when test="@questionsPerSection = 'all'"><span class="profileProperty">Все</span></xsl:when>
            <xsl:otherwise>
              <xsl:text>По </xsl:text>
              <span class="profileProperty"><xsl:value-of select="@questionsPerSection"/></span>
              <xsl:text> из каждого раздела</xsl:text>
            </xsl:otherwise>
          </xsl:choose>
          <xsl:if test="@labelFilter != ''">
            <xsl:text> с метками </xsl:text>
            <span class="profileProperty"><xsl:value-of select="@labelFilter"/></span>
          </xsl:if>
        </li>
        <xsl:if test="@shuffleQuestions = 'true'"><li>Перемешивать вопросы</li></xsl:if>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="sessionOptions">
    <xsl:variable name="feedback" select="../instantFeedback"/>
    <xsl:if test="@durationMinutes != 'unlimited'">
      <xsl:call-template name="propertyRow">
        <xsl:with-param name="caption" select="'Ограничение времени'"/>
        <xsl:with-param name="body">
          <span class="profileProperty"><xsl:value-of select="@durationMinutes"/></span>
          <xsl:text> мин.</xsl:text>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:if>
    <xsl:call-template name="listRow">
      <xsl:with-param name="caption" select="'Процесс тестирования'"/>
      <xsl:with-param name="items">
        <xsl:if test="@editableAnswers = 'true'"><li>Разрешить исправление ответов</li></xsl:if>
        <xsl:if test="$feedback/@answerCorrectness = 'true'"><li>Сообщать о правильности ответов</li></xsl:if>
        <xsl:if test="$feedback/@totalPercentCorrect = 'true'"><li>Показывать текущий результат в процентах</li></xsl:if>
      </xsl:with-param>
    </xsl:call-template>
    <xsl:call-template name="listRow">
      <xsl:with-param name="caption" select="'Вид экрана тестируемого'"/>
      <xsl:with-param name="items">
        <xsl:if test="@browsableQuestions = 'true'"><li>Разрешить обзор вопросов</li></xsl:if>
        <xsl:if test="@weightCues = 'true'"><li>Строить диаграмму с учетом весов вопросов</li></xsl:if>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="testResults">
    <xsl:call-template name="partRow"><xsl:with-param name="caption" select="'Результаты'"/></xsl:call-template>
    <xsl:call-template name="listRow">
      <xsl:with-param name="caption" select="'Общая информация'"/>
      <xsl:with-param name="items">
        <xsl:if test="@percentCorrect = 'true'"><li>Итог в процентах</li></xsl:if>
        <xsl:if test="@mark = 'true'"><li>Оценка</li></xsl:if>
        <xsl:if test="@points = 'true'"><li>Сумма набранных баллов</li></xsl:if>
      </xsl:with-param>
    </xsl:call-template>
    <xsl:for-each select="questionResults">
      <xsl:call-template name="listRow">
        <xsl:with-param name="caption" select="'Подробности по вопросам'"/>
        <xsl:with-param name="items">
          <xsl:if test="@percentCorrect = 'true'"><li>Правильность ответа тестируемого</li></xsl:if>
          <xsl:if test="@correctAnswer = 'true'"><li>Верный ответ</li></xsl:if>
          <xsl:if test="@points = 'true'"><li>Вес вопроса</li></xsl:if>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:for-each>
    <xsl:for-each select="sectionResults">
      <xsl:call-template name="listRow">
        <xsl:with-param name="caption" select="'Подробности по разделам'"/>
        <xsl:with-param name="items">
          <xsl:if test="@percentCorrect = 'true'"><li>Итог в процентах</li></xsl:if>
          <xsl:if test="@points = 'true'"><li>Сумма набранных баллов</li></xsl:if>
          <xsl:if test="@questionCount = 'true'"><li>Количество вопросов</li></xsl:if>
          <xsl:if test="@questionList = 'true'"><li>Список вопросов</li></xsl:if>
        </xsl:with-param>
      </xsl:call-template>
    </xsl:for-each>
  </xsl:template>

  <xsl:template match="markScale">
    <xsl:call-template name="partRow"><xsl:with-param name="caption" select="'Шкала оценок'"/></xsl:call-template>
    <tr>
      <td class="profileLeft profileCaption">Нижняя граница, %</td>
      <td class="profileRight profileCaption">Оценка</td>
    </tr>
    <xsl:for-each select="marks/mark">
      <tr>
        <td class="profileLeft"><xsl:value-of select="round(@lowerBound * 10000) div 100"/></td>
        <td class="profileRight"><xsl:value-of select="@title"/></td>
      </tr>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
