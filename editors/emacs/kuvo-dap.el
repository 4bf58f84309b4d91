;;; kuvo-dap.el --- Debug KUVO board programs with dap-mode -*- lexical-binding: t -*-

;;; Commentary:
;; The emulator is its own debug adapter: `kuvo --dap' (the board in a
;; window) or `kuvoemu --headless --dap' speaks the Debug Adapter Protocol
;; on standard input and output, and a board started with `--dap-port N'
;; takes clients on 127.0.0.1 port N.
;;
;;   (add-to-list 'load-path "/path/to/editors/emacs")
;;   (require 'kuvo-dap)
;;
;; Then M-x dap-debug and pick "KUVO :: Launch" (it asks for the folder
;; that `kuvo-cc --debug -o DIR' made), or write a template of your own:
;;
;;   (dap-register-debug-template
;;    "KUVO :: my game"
;;    (list :type "kuvo" :request "launch" :name "my game"
;;          :dir "~/game/build" :stopOnEntry :json-false))
;;
;; Launch attributes besides `:dir': `:stopOnEntry', `:symbols' (a vector
;; of extra symbol or debug files), `:sourceRoot', and for the adapter
;; itself `:headless' (t: run kuvoemu without a window), `:emulator' (the
;; program to start) and `:emulatorArgs' (a list of extra arguments).
;; Attach attributes: `:port' and `:host' (127.0.0.1).

;;; Code:

(require 'dap-mode)

;; Debian 12's lsp-treemacs 0.4 (dap-mode's locals, breakpoints and sessions
;; panels) reads this treemacs option, which its treemacs 2.8 does not have
;; yet: without it every panel fails with "Symbol's value as variable is
;; void".
(defvar treemacs-text-scale nil)

(defgroup kuvo-dap nil
  "Debugging KUVO board programs."
  :group 'dap-mode)

(defcustom kuvo-dap-emulator "kuvo"
  "The windowed emulator, started as `kuvo --dap'."
  :type 'string
  :group 'kuvo-dap)

(defcustom kuvo-dap-headless-emulator "kuvoemu"
  "The headless emulator, started as `kuvoemu --headless --dap'."
  :type 'string
  :group 'kuvo-dap)

(defcustom kuvo-dap-headless nil
  "Non-nil: launch without a window unless a configuration says otherwise."
  :type 'boolean
  :group 'kuvo-dap)

(defun kuvo-dap--true-p (value)
  "Whether VALUE, a launch attribute, means yes."
  (and value (not (eq value :json-false))))

(defun kuvo-dap--command (conf)
  "The adapter's command line for the launch configuration CONF."
  (let* ((headless (if (plist-member conf :headless)
                       (kuvo-dap--true-p (plist-get conf :headless))
                     kuvo-dap-headless))
         (program (or (plist-get conf :emulator)
                      (if headless kuvo-dap-headless-emulator kuvo-dap-emulator))))
    (append (list (if (file-name-directory program) (expand-file-name program) program))
            (if headless '("--headless" "--dap") '("--dap"))
            (append (plist-get conf :emulatorArgs) nil))))

(defun kuvo-dap--populate (conf)
  "Fill in the KUVO debug configuration CONF for dap-mode."
  (if (equal (plist-get conf :request) "attach")
      (let ((port (plist-get conf :port)))
        (unless port
          (setq port (read-number "Port of the running board (kuvo --dap-port N): ")))
        (setq conf (plist-put conf :port port))
        (setq conf (plist-put conf :debugServer port))
        (dap--put-if-absent conf :host "127.0.0.1"))
    (let ((dir (plist-get conf :dir)))
      (unless dir
        (setq dir (read-directory-name "Program folder (with config.txt): ")))
      (setq dir (directory-file-name (expand-file-name dir)))
      (unless (file-exists-p (expand-file-name "config.txt" dir))
        (user-error "No config.txt in %s: build the program with kuvo-cc --debug -o DIR" dir))
      (setq conf (plist-put conf :dir dir))
      (when (plist-get conf :sourceRoot)
        (setq conf (plist-put conf :sourceRoot (expand-file-name (plist-get conf :sourceRoot)))))
      (setq conf (plist-put conf :dap-server-path (kuvo-dap--command conf)))))
  (dap--put-if-absent conf :name "KUVO"))

(dap-register-debug-provider "kuvo" #'kuvo-dap--populate)

(dap-register-debug-template
 "KUVO :: Launch"
 (list :type "kuvo" :request "launch" :name "KUVO"
       :dir nil :stopOnEntry :json-false))

(dap-register-debug-template
 "KUVO :: Launch headless"
 (list :type "kuvo" :request "launch" :name "KUVO headless"
       :dir nil :stopOnEntry :json-false :headless t))

(dap-register-debug-template
 "KUVO :: Attach"
 (list :type "kuvo" :request "attach" :name "KUVO attach"
       :host "127.0.0.1" :port nil))

(provide 'kuvo-dap)
;;; kuvo-dap.el ends here
