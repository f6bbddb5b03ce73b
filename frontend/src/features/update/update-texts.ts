/** What the update dialog says happens, on the system the application runs on. */
export interface InstallTexts {
  /** The main button installs; otherwise it opens the download page. */
  canInstall: boolean;
  /** The main button's label while the installation runs. */
  installing: string;
  smallPrint: string;
}

export function installTexts(platform: string, canInstall: boolean): InstallTexts {
  if (platform === "darwin") {
    return canInstall
      ? {
          canInstall,
          installing: "正在下载、校验并安装…",
          smallPrint:
            "安装前会校验 GitHub Release 的 SHA-256、Bundle ID、版本号和应用签名；需要写入“应用程序”时，macOS 会请求管理员授权。",
        }
      : {
          canInstall,
          installing: "",
          smallPrint: "这台电脑缺少自动安装所需的系统工具，请在下载页面下载新版本并手动安装。",
        };
  }
  return canInstall
    ? {
        canInstall,
        installing: "正在下载、校验并安装…",
        smallPrint:
          "安装前会校验 GitHub Release 的 SHA-256、软件包名称和版本号，再由 apt 安装 .deb 软件包；系统会请求管理员密码，安装完成后应用自动重新启动。",
      }
    : {
        canInstall,
        installing: "",
        smallPrint:
          "当前程序不是从 tingchao 软件包安装的，无法自动更新：请下载新版 .deb 软件包安装，或从源代码重新构建。",
      };
}
