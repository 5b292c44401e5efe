#pragma once
// The built-in Skill "markitdown" that every agent home gets: skills/markitdown/SKILL.md.
// A file the user edited is never overwritten; a deleted one is written again at the next start.
#include <filesystem>
#include <string_view>

#include "dravnel_config/agent_paths.h"

namespace dravnel::dravnel_config {

inline constexpr std::string_view kSkillsDirName = "skills";
inline constexpr std::string_view kMarkitdownSkillName = "markitdown";
inline constexpr std::string_view kSkillFileName = "SKILL.md";

inline constexpr std::string_view kMarkitdownSkillText = R"skill(---
name: markitdown
description: 使用 Microsoft MarkItDown 将 PDF、Office 文档、HTML、图片、音频等文件转换为 Markdown
---

# MarkItDown 转换工具

## 概述

MarkItDown 是一个轻量的 Python 工具，可把多种文件转换为 Markdown，便于分析、检索和整理内容。

## 支持的输入

- PDF
- Word、Excel、PowerPoint
- HTML
- 图片（EXIF 元数据与 OCR）
- 音频（EXIF 元数据与语音转写）
- CSV、JSON、XML
- ZIP 压缩包
- YouTube 链接
- EPub 电子书
- Outlook 邮件

## 命令行用法

```bash
markitdown path/to/file.pdf
markitdown path/to/file.pdf -o output.md
cat path/to/file.pdf | markitdown
```

## Python 接口

```python
from markitdown import MarkItDown

md = MarkItDown()
result = md.convert("report.docx")
print(result.text_content)
```

## 用 LLM 描述图片

```python
from markitdown import MarkItDown
from openai import OpenAI

md = MarkItDown(llm_client=OpenAI(), llm_model="gpt-4o")
result = md.convert("photo.jpg")
print(result.text_content)
```

## 提示

- 转换结果请保存到会话目录，便于后续引用和仔细核对。
- 大文件请先确认页数与大小，必要时分段转换。
- 扫描件需要 OCR 时请先安装相应的可选依赖包。
)skill";

// ~/.dravnel/.vestomar/skills/markitdown/SKILL.md
std::optional<std::filesystem::path> markitdown_skill_path(const Home& home = paths::home_dir());

// Writes the Skill when its file is missing; logs what it did (debug level).
void install_markitdown_skill(const Home& home = paths::home_dir());

}  // namespace dravnel::dravnel_config
