<?xml version="1.0" encoding="utf-8"?>
<!-- Shows the test.xml of a kvz file as a web page: sections and the texts of their questions. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="utf-8"/>
  <xsl:template match="/oxelTest">
    <html>
      <head><title><xsl:value-of select="section/@title"/></title></head>
      <body><xsl:apply-templates select="section"/></body>
    </html>
  </xsl:template>
  <xsl:template match="section">
    <h2><xsl:value-of select="@title"/></h2>
    <xsl:apply-templates select="questions/question"/>
    <xsl:apply-templates select="sections/section"/>
  </xsl:template>
  <xsl:template match="question">
    <div><xsl:apply-templates select="content"/></div>
  </xsl:template>
  <xsl:template match="content">
    <p>
      <xsl:for-each select="*">
        <xsl:choose>
          <xsl:when test="name() = 'text'"><xsl:value-of select="@value"/></xsl:when>
          <xsl:when test="name() = 'br'"><br/></xsl:when>
          <xsl:when test="name() = 'img'"><img src="{@src}"/></xsl:when>
        </xsl:choose>
      </xsl:for-each>
    </p>
  </xsl:template>
</xsl:stylesheet>
